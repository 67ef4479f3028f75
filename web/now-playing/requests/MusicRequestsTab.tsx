import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { MusicRequestSettings, MusicRequestsUpdate } from "../../schemas/music-requests";
import { apiFetch, failureText, guildPath, segment } from "../../shell/api";
import { useTranslation } from "../../shell/i18n";
import { openUrl } from "../../shell/native";
import { useLatestRequest } from "../../shell/latest-request";
import { useSaveQueue } from "../../shell/save-queue";
import { Choice, Button, Input, LoadFailed, Section, Select, Toggle } from "../../shell/ui";
import type { NowPlayingTabProps } from "../page/tabs";
import { CommandsTable } from "./CommandsTable";
import { QueueCard } from "./QueueCard";
import {
  applyChange,
  createSettingsSaver,
  QUEUE_POLL_MS,
  readQueue,
  readState,
  rewardBody,
  SAVE_DELAY,
  spotifyBanner,
  type QueueItem,
  type RequestsState,
  type RewardForm,
  type BlockedEdit,
  type SettingsChange,
  type SpotifyState,
} from "./requests";
import { RewardCard } from "./RewardCard";
import { RulesCard } from "./RulesCard";

export type MusicRequestsTabProps = {
  guildId: string;
  flash: (text: string, tone?: "good" | "bad") => void;
  /** Opens the sources tab, where Spotify is connected. */
  onReconnectSpotify: () => void;
};

const messageOf = failureText;

const post = (path: string, body: unknown = {}) => apiFetch<unknown>(path, { method: "POST", body: JSON.stringify(body) });

function SpotifyBannerCard({ spotify, onReconnect }: { spotify: SpotifyState; onReconnect: () => void }) {
  const banner = spotifyBanner(spotify);
  if (!banner) return null;
  const content = {
    appBlocked: {
      title: "Spotify laat KUV Bot nu niet bij je muziek",
      text: (
        <>
          Spotify weigert de koppeling tijdelijk. Verzoeken werken intussen als <strong>lijst</strong>: Spotify-links worden herkend, jij zet ze zelf op en
          klikt op Volgende. Zodra Spotify het weer toestaat, schakelt dit vanzelf terug.
        </>
      ),
      button: "Opnieuw proberen",
    },
    notRegistered: {
      title: "Spotify kent dit account niet in je Spotify-app",
      text: (
        <>
          Je bent bij Spotify ingelogd met een ander account dan het account waarmee de Spotify-app is gemaakt. Koppel opnieuw met hetzelfde account. Tot
          dan werken verzoeken als lijst.
        </>
      ),
      button: "Opnieuw proberen",
    },
    noPlaybackRights: {
      title: "Spotify mag nog geen nummers afspelen",
      text: (
        <>
          Je koppeling kan nu alleen <strong>lezen</strong> wat er speelt. Koppel één keer opnieuw zodat KUV Bot je wachtrij (Premium) of een playlist (Free)
          mag beheren.
        </>
      ),
      button: "Opnieuw koppelen met afspeelrechten",
    },
    notConnected: {
      title: "Spotify koppelen",
      text: <>Dan zet KUV Bot verzoeken zelf in je Spotify. Zonder koppeling werken verzoeken als lijst die jij afspeelt.</>,
      button: "Spotify koppelen",
    },
  }[banner];
  return (
    <div className="flex flex-wrap items-center justify-between gap-4 rounded-2xl border border-amber-500/30 bg-amber-500/10 p-4" data-testid="mr-banner" data-banner={banner}>
      <div className="min-w-0 flex-1">
        <p className="font-semibold text-amber-200">{content.title}</p>
        <p className="mt-1 text-sm text-amber-100/80">{content.text}</p>
      </div>
      <Button variant="secondary" onClick={onReconnect}>
        {content.button}
      </Button>
    </div>
  );
}

function RouteCard({
  state,
  change,
  makePlaylist,
}: {
  state: RequestsState;
  change: (c: SettingsChange, delay: number) => void;
  makePlaylist: () => Promise<void>;
}) {
  const { spotify, settings, devices, playlistUrl } = state;
  const [making, setMaking] = useState(false);
  const skip = settings.commands.skip.name;
  return (
    <Section compact title="Hoe komen verzoeken in Spotify?" testId="mr-route">
      {spotify.product && (
        <p className="mb-2 text-sm text-slate-300">{`Gedetecteerd: Spotify ${spotify.product === "premium" ? "Premium" : "Free"}.`}</p>
      )}
      <p className="mb-3 text-xs text-slate-500">Automatisch wisselt mee als je abonnement verandert, en valt terug op een lijst als Spotify niet bereikbaar is.</p>
      <Choice
        compact
        label="Hoe komen verzoeken in Spotify?"
        value={settings.mode}
        onChange={(mode) => change({ mode }, SAVE_DELAY.choice)}
        options={[
          ["AUTO", "Automatisch"],
          ["QUEUE", "Wachtrij (Premium)"],
          ["PLAYLIST", "Playlist (Free)"],
          ["MANUAL", "Alleen lijst"],
        ]}
      />
      <div className="mt-4 rounded-xl bg-white/5 p-3 text-sm text-slate-300" data-testid="mr-route-now" data-route={spotify.route}>
        {spotify.route === "MANUAL" && (
          <>
            <p>
              <strong className="text-white">Nu: alleen lijst.</strong>{" "}
              {`Verzoeken komen in de lijst hieronder en in ${settings.commands.queue.name}. Jij start ze in Spotify en klikt op "Volgende", of een mod typt ${skip}. Zoektermen werken hier niet, alleen Spotify-links.`}
            </p>
            <div className="mt-3">
              <Toggle
                checked={settings.showInNowPlaying}
                onChange={(showInNowPlaying) => change({ showInNowPlaying }, SAVE_DELAY.choice)}
                label="Huidig verzoek tonen in Now Playing"
              />
            </div>
          </>
        )}
        {spotify.route === "PLAYLIST" && (
          <>
            <p>
              <strong className="text-white">Free:</strong> de bot zet verzoeken in de playlist "Stream requests". Speel die af tijdens je stream. Meteen afspelen,
              overslaan, pauze en volume hebben Spotify Premium nodig.
            </p>
            <div className="mt-3">
              {playlistUrl ? (
                <Button
                  variant="secondary"
                  onClick={() => {
                    void openUrl(playlistUrl).catch(() => undefined);
                  }}
                >
                  Playlist openen
                </Button>
              ) : (
                <Button
                  variant="secondary"
                  disabled={!spotify.canPlaylist || making}
                  onClick={() => {
                    setMaking(true);
                    void makePlaylist().finally(() => setMaking(false));
                  }}
                >
                  Playlist maken
                </Button>
              )}
            </div>
          </>
        )}
        {spotify.route === "QUEUE" && (
          <>
            <label className="flex flex-wrap items-center gap-2">
              <span className="font-medium text-white">Afspelen op</span>
              <Select
                compact
                aria-label="Afspelen op"
                value={settings.deviceId ?? ""}
                onChange={(e) => change({ deviceId: e.target.value || null }, SAVE_DELAY.choice)}
              >
                <option value="">Automatisch (apparaat dat nu speelt)</option>
                {devices.map((d) => (
                  <option key={d.id} value={d.id}>
                    {`${d.name} · ${d.type}${d.isActive ? " (actief)" : ""}`}
                  </option>
                ))}
              </Select>
            </label>
            <p className="mt-2 text-xs text-slate-400">
              Verzoeken gaan ~15 s voor het einde van het huidige nummer naar je Spotify-wachtrij, zodat je eigen playlist ertussen blijft lopen.
            </p>
          </>
        )}
      </div>
    </Section>
  );
}

const REPLIES: Array<[keyof MusicRequestSettings & `reply${string}`, string]> = [
  ["replyPlayed", "Meteen afgespeeld (!playsong)"],
  ["replyQueued", "In de wachtrij"],
  ["replyPending", "Wacht op goedkeuring"],
  ["replyRejected", "Geweigerd"],
  ["replyNoPermission", "Geen toestemming"],
];

const TOKENS = ["{user}", "{title}", "{artist}", "{position}", "{wait}", "{reason}", "{link}", "{command}", "{role}"];

function RepliesCard({ settings, change }: { settings: MusicRequestSettings; change: (c: SettingsChange, delay: number) => void }) {
  return (
    <Section compact title="Antwoorden in chat" description="Zelf aan te passen." testId="mr-replies">
      <div className="flex flex-col gap-3">
        {REPLIES.map(([field, label]) => (
          <label key={field} className="block">
            <span className="mb-1 block text-xs font-medium text-slate-300">{label}</span>
            <Input maxLength={300} value={settings[field]} onChange={(e) => change({ [field]: e.target.value }, SAVE_DELAY.text)} />
          </label>
        ))}
      </div>
      <p className="mt-3 flex flex-wrap gap-1.5 text-xs text-slate-500">
        {TOKENS.map((token) => (
          <code key={token} className="rounded bg-white/5 px-1.5 py-0.5 text-slate-300">
            {token}
          </code>
        ))}
      </p>
    </Section>
  );
}

/** The "Verzoeken" tab: Spotify music requests of the server. */
export function MusicRequestsTab({ guildId, flash, onReconnectSpotify }: MusicRequestsTabProps) {
  const { t } = useTranslation("studio.tools");
  const [state, setState] = useState<RequestsState | null>(null);
  // Why the first load failed (null: an answer that could not be read); undefined while none did.
  const [loadFailed, setLoadFailed] = useState<unknown>(undefined);
  // The switches as the service holds them; on and paused are saved one after another.
  const storedTop = useRef<Pick<RequestsState, "enabled" | "paused"> | null>(null);
  const topSaves = useSaveQueue();
  const flashRef = useRef(flash);
  flashRef.current = flash;
  // Every queue poll and action is a new "queue" request: an older answer would bring back what a
  // later action changed.
  const requests = useLatestRequest();
  // A reward made on Twitch whose id could not be stored: the next save stores it instead of making another.
  const unstoredReward = useRef<string | null>(null);
  const blockedChain = useRef<Promise<void>>(Promise.resolve());

  const base = guildPath(guildId, "music-requests");

  const saver = useMemo(
    () =>
      createSettingsSaver({
        put: (body) => (base ? apiFetch<unknown>(base, { method: "PUT", body: JSON.stringify(body) }) : Promise.resolve()),
        onError: (error) => flashRef.current(messageOf(error, "Opslaan mislukt"), "bad"),
      }),
    [base],
  );

  const loadState = useCallback(() => {
    if (!base) return;
    setLoadFailed(undefined);
    apiFetch<unknown>(base).then(
      (answer) => {
        const read = readState(answer);
        if (!requests.mounted()) return;
        // A failed load leaves what is shown; with nothing shown yet, the failure shows.
        if (!read) return setLoadFailed(null);
        requests.supersede("queue");
        storedTop.current = { enabled: read.enabled, paused: read.paused };
        // Edits still waiting to be sent stay as they were typed.
        setState({ ...read, settings: applyChange(read.settings, saver.pending) });
      },
      (error: unknown) => {
        if (requests.mounted()) setLoadFailed(error);
      },
    );
  }, [base, saver, requests]);

  const setQueue = (queue: QueueItem[]) => setState((s) => (s ? { ...s, queue } : s));

  useEffect(() => {
    loadState();
    const timer = setInterval(() => {
      if (!base) return;
      const latest = requests.begin("queue");
      apiFetch<unknown>(`${base}/queue`).then(
        (answer) => {
          const queue = readQueue(answer);
          if (queue && latest()) setQueue(queue);
        },
        () => undefined, // the next poll tries again
      );
    }, QUEUE_POLL_MS);
    return () => {
      clearInterval(timer);
      saver.flush();
    };
  }, [base, loadState, saver, requests]);

  if (!state && base && loadFailed !== undefined) {
    return (
      <div className="p-8">
        <LoadFailed
          testId="mr-load-failed"
          title="De verzoeken konden niet geladen worden."
          detail={loadFailed === null ? "De server stuurde een onverwacht antwoord." : failureText(loadFailed, "")}
          retryLabel="Opnieuw proberen"
          onRetry={loadState}
        />
      </div>
    );
  }
  if (!state || !base) {
    return (
      <p className="p-8 text-sm text-slate-400" data-testid="mr-loading">
        {t("nowPlaying.loading", "Laden…")}
      </p>
    );
  }

  const change = (c: SettingsChange, delayMs: number) => {
    setState((s) => (s ? { ...s, settings: applyChange(s.settings, c) } : s));
    saver.change(c, delayMs);
  };

  const putTop = (body: Pick<MusicRequestsUpdate, "enabled" | "paused">) => {
    setState((s) => (s ? { ...s, ...body } : s));
    // Once the last of these saves is answered, the switches show what the service holds.
    const settle = () => {
      const held = storedTop.current;
      if (held && !topSaves.busy("top") && requests.mounted()) setState((s) => (s ? { ...s, ...held } : s));
    };
    topSaves.run("top", () => apiFetch<unknown>(base, { method: "PUT", body: JSON.stringify(body) })).then(
      (answer) => {
        // The answer's switches where it has them, else the ones this save sent.
        const said = answer && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
        const take = (key: "enabled" | "paused") =>
          typeof said[key] === "boolean" ? (said[key] as boolean) : (body[key] ?? storedTop.current?.[key] ?? false);
        storedTop.current = { enabled: take("enabled"), paused: take("paused") };
        settle();
      },
      (error: unknown) => {
        flashRef.current(messageOf(error, "Opslaan mislukt"), "bad");
        settle();
      },
    );
  };

  /** A queue call's answer, and whether it is still the newest; null after a failure, which is flashed. */
  const queueCall = async (path: string, body?: unknown, fallback = "Mislukt"): Promise<{ answer: unknown; newest: boolean } | null> => {
    const latest = requests.begin("queue");
    try {
      const answer = await post(`${base}/${path}`, body);
      return { answer, newest: latest() };
    } catch (error) {
      flashRef.current(messageOf(error, fallback), "bad");
      return null;
    }
  };

  const takeQueue = (answer: unknown, newest: boolean) => {
    const queue = readQueue(answer);
    if (queue && newest) setQueue(queue);
  };

  const queueAction = (path: string, body?: unknown) => {
    void queueCall(path, body).then((done) => done && takeQueue(done.answer, done.newest));
  };

  const onItem = (i: QueueItem, action: string, body?: unknown) => {
    const id = segment(i.id);
    if (id !== null) queueAction(`${id}/${action}`, body);
  };

  const actions = {
    skip: () => queueAction("skip"),
    clear: () => queueAction("clear"),
    move: (i: QueueItem, dir: -1 | 1) => onItem(i, "move", { dir }),
    approve: (i: QueueItem) => onItem(i, "approve"),
    remove: (i: QueueItem) => onItem(i, "remove"),
    add: async (query: string) => {
      const done = await queueCall("add", { query }, "Niet gevonden");
      if (!done) return false;
      const a = (done.answer && typeof done.answer === "object" ? done.answer : {}) as { queue?: unknown; track?: { title?: unknown; artist?: unknown } };
      takeQueue(a.queue, done.newest);
      // An answer without the track still says what was asked for.
      const title = typeof a.track?.title === "string" && a.track.title ? a.track.title : query;
      const artist = typeof a.track?.artist === "string" ? a.track.artist : "";
      flashRef.current(`${title}${artist ? ` van ${artist}` : ""} staat in de wachtrij.`);
      return true;
    },
  };

  // One block-list change at a time, each read, changed and written whole; the list shown is the
  // one the service answers.
  const editBlocked = (edit: BlockedEdit) => {
    blockedChain.current = blockedChain.current.then(async () => {
      try {
        const current = readState(await apiFetch<unknown>(base));
        if (!current) throw new Error("");
        const blocked = edit(current.settings.blocked);
        const answer = await apiFetch<unknown>(base, { method: "PUT", body: JSON.stringify({ settings: { blocked } }) });
        // An answer without a block list of its own says nothing about it: what was sent stands.
        const answered = (answer as { settings?: { blocked?: unknown } } | null)?.settings?.blocked;
        const shown = Array.isArray(answered) ? (readState(answer)?.settings.blocked ?? blocked) : blocked;
        if (requests.mounted()) setState((s) => (s ? { ...s, settings: { ...s.settings, blocked: shown } } : s));
      } catch (error) {
        flashRef.current(messageOf(error, "Opslaan mislukt"), "bad");
      }
    });
  };

  const makePlaylist = async () => {
    try {
      const answer = (await post(`${base}/playlist`)) as { playlistUrl?: unknown } | null;
      const url = answer?.playlistUrl;
      if (requests.mounted() && typeof url === "string" && /^https?:\/\//i.test(url)) setState((s) => (s ? { ...s, playlistUrl: url } : s));
      flashRef.current("Playlist klaar. Speel hem af in Spotify tijdens je stream.");
    } catch (error) {
      flashRef.current(messageOf(error, "Mislukt"), "bad");
    }
  };

  const saveReward = async (form: RewardForm) => {
    const rewards = guildPath(guildId, "twitch-channel-point-rewards")!;
    const body = JSON.stringify(rewardBody(form, state.reward));
    const existing = state.reward?.id ?? null;
    try {
      const id = existing ?? unstoredReward.current;
      if (id !== null) {
        await apiFetch<unknown>(`${rewards}/${encodeURIComponent(id)}`, { method: "PATCH", body });
      }
      let stored = id;
      if (stored === null) {
        const created = (await apiFetch<unknown>(rewards, { method: "POST", body })) as { id?: unknown } | null;
        stored = typeof created?.id === "string" && created.id ? created.id : null;
        if (stored === null) throw new Error("Mislukt");
        unstoredReward.current = stored;
      }
      if (existing === null) await apiFetch<unknown>(base, { method: "PUT", body: JSON.stringify({ rewardId: stored }) });
      unstoredReward.current = null;
      flashRef.current(existing ? "Beloning bijgewerkt op Twitch." : "Beloning aangemaakt op Twitch.");
      loadState();
    } catch (error) {
      flashRef.current(messageOf(error, "Mislukt"), "bad");
    }
  };

  const { settings } = state;
  return (
    <div className="flex flex-col gap-4" data-testid="mr-tab">
      <SpotifyBannerCard spotify={state.spotify} onReconnect={onReconnectSpotify} />
      <Section compact title="Muziekverzoeken" description="Zet de commando's en de beloning aan of uit. Pauzeren houdt de wachtrij, maar neemt even niets nieuws aan." testId="mr-switches">
        <div className="flex flex-wrap gap-6">
          <Toggle checked={state.paused} onChange={(paused) => putTop({ paused })} label="Gepauzeerd" />
          <Toggle checked={state.enabled} onChange={(enabled) => putTop({ enabled })} label="Aan" />
        </div>
      </Section>
      <RouteCard state={state} change={change} makePlaylist={makePlaylist} />
      <CommandsTable settings={settings} route={state.spotify.route} change={change} />
      <RewardCard
        twitchConnected={state.twitchConnected}
        reward={state.reward}
        route={state.spotify.route}
        rewardOnlyLive={settings.rewardOnlyLive}
        onRewardOnlyLive={(rewardOnlyLive) => change({ rewardOnlyLive }, SAVE_DELAY.choice)}
        onSave={saveReward}
      />
      <RulesCard settings={settings} change={change} editBlocked={editBlocked} />
      <QueueCard queue={state.queue} route={state.spotify.route} actions={actions} />
      <RepliesCard settings={settings} change={change} />
    </div>
  );
}

/** The tab in the now-playing page's tab slot; Spotify is connected on the sources tab. */
export function RequestsTab({ guildId, flash, openTab }: NowPlayingTabProps) {
  return <MusicRequestsTab guildId={guildId} flash={flash} onReconnectSpotify={() => openTab("sources")} />;
}
