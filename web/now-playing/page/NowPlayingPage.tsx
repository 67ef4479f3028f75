import clsx from "clsx";
import { Eye, EyeOff, Megaphone, Plus } from "lucide-react";
import { Suspense, useCallback, useEffect, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import type { NowPlayingConfig } from "../../schemas/now-playing-config";
import type { NowPlayingDesign } from "../../schemas/now-playing-design";
import { apiFetch, failureText } from "../../shell/api";
import { onAppEvent } from "../../shell/events";
import { NoServer, useGuild } from "../../shell/guild";
import { useTranslation } from "../../shell/i18n";
import { useLatestRequest } from "../../shell/latest-request";
import { Button, LoadFailed } from "../../shell/ui";
import { NowPlayingBehaviourTab } from "../settings/NowPlayingBehaviourTab";
import { NowPlayingChatTab } from "../settings/NowPlayingChatTab";
import { NowPlayingSourcesTab } from "../settings/NowPlayingSourcesTab";
import { createConfigSaver, type ConfigSaver } from "./config-saver";
import {
  NO_STATS,
  readConfig,
  readHistory,
  readList,
  readOverlays,
  readPreview,
  readStats,
  type HistoryEntry,
  type OverlayWithWidget,
  type Preview,
  type Stats,
} from "./data";
import { NowPlayingDesignsTab } from "../designs/NowPlayingDesignsTab";
import { NowPlayingDesignEditor } from "../editor/NowPlayingDesignEditor";
import { LivePreview, useAudioSource } from "./LivePreview";
import { MusicShareCard, musicShareCardShown, useMusicShare } from "./MusicShareCard";
import { NowPlayingObsTab } from "../obs/NowPlayingObsTab";
import { NowPlayingOverviewTab } from "./NowPlayingOverviewTab";
import { RequestsTab } from "../requests/MusicRequestsTab";
import { NowPlayingStatusBadge } from "./NowPlayingStatusBadge";
import { TAB_LABELS, tabOfFragment, type FlashTone, type NowPlayingTabProps, type TabId, type TabViews } from "./tabs";

export const PREVIEW_POLL_MS = 4000;
export const FLASH_MS = 3500;
const HISTORY_LIMIT = 100;
export const DESIGN_SAVE_DELAY_MS = 700;

function EditorTab({ guildId, config, patch, preview, openTab }: NowPlayingTabProps) {
  const audio = useAudioSource(config);
  const onChange = useCallback((layout: NowPlayingDesign) => patch({ layout }, DESIGN_SAVE_DELAY_MS), [patch]);
  const saveAsDesign = useCallback(() => {
    openTab("designs");
    setTimeout(() => document.getElementById("np-design-name")?.focus(), 50);
  }, [openTab]);
  return <NowPlayingDesignEditor guildId={guildId} layout={config.layout} onChange={onChange} liveTrack={preview?.track ?? null} audio={audio} onSaveAsDesign={saveAsDesign} />;
}

function DesignsTab(props: NowPlayingTabProps) {
  return <NowPlayingDesignsTab {...props} onEdit={() => props.openTab("editor")} />;
}

/** The tabs built so far; a tab without a view is listed and shows nothing. */
const TAB_VIEWS: TabViews = {
  overview: NowPlayingOverviewTab,
  sources: NowPlayingSourcesTab,
  editor: EditorTab,
  designs: DesignsTab,
  behavior: NowPlayingBehaviourTab,
  chat: NowPlayingChatTab,
  requests: RequestsTab,
  obs: NowPlayingObsTab,
};

/** The page at /now-playing: the selected server's now-playing settings, preview and history. */
export default function NowPlayingPage() {
  const { selectedGuildId } = useGuild();
  if (!selectedGuildId) return <NoServer />;
  // Another server is another page: nothing of the last one carries over.
  return <NowPlayingFrame key={selectedGuildId} guildId={selectedGuildId} />;
}

/** The page for one server; `views` are the tab views (tests put views of their own there). */
export function NowPlayingFrame({ guildId, views = TAB_VIEWS }: { guildId: string; views?: TabViews }) {
  const { t } = useTranslation("studio.tools");
  const location = useLocation();
  const navigate = useNavigate();
  const base = `/guilds/${encodeURIComponent(guildId)}`;

  const [config, setConfig] = useState<NowPlayingConfig | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [history, setHistory] = useState<HistoryEntry[]>([]);
  // The last read of the history failed: an empty list is then no "nothing played".
  const [historyFailed, setHistoryFailed] = useState<unknown>(undefined);
  const [stats, setStats] = useState<Stats>(NO_STATS);
  const [overlays, setOverlays] = useState<OverlayWithWidget[] | null>(null);
  const [spotify, setSpotify] = useState<unknown>(null);
  const [spotifyFailed, setSpotifyFailed] = useState<unknown>(undefined);
  const [designs, setDesigns] = useState<unknown[]>([]);
  const [channels, setChannels] = useState<unknown[]>([]);
  const [flashed, setFlashed] = useState<{ text: string; tone: FlashTone; sticky?: boolean } | null>(null);
  // Why the settings could not be read; undefined while none failed.
  const [loadError, setLoadError] = useState<unknown>(undefined);
  const [overlaysFailed, setOverlaysFailed] = useState(false);
  const [tab, setTab] = useState<TabId>(() => tabOfFragment(location.hash));
  const [undoLayout, setUndoLayout] = useState<NowPlayingDesign | null>(null);
  // One popup per click: a second click while it is on its way sends nothing.
  const [popupSending, setPopupSending] = useState(false);
  const popupUnderWay = useRef(false);
  const { settings: shareSettings } = useMusicShare();

  const requests = useLatestRequest();
  const saver = useRef<ConfigSaver | null>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const flash = useCallback((text: string, tone: FlashTone = "good") => {
    if (!requests.mounted()) return;
    if (flashTimer.current) clearTimeout(flashTimer.current);
    setFlashed({ text, tone });
    flashTimer.current = setTimeout(() => setFlashed(null), FLASH_MS);
  }, [requests]);
  // A failed save stays until the next save or until it is dismissed.
  const flashSaveError = useCallback((text: string) => {
    if (!requests.mounted()) return;
    if (flashTimer.current) clearTimeout(flashTimer.current);
    flashTimer.current = null;
    setFlashed({ text, tone: "bad", sticky: true });
  }, [requests]);
  const dismissSaveError = useCallback(() => {
    if (requests.mounted()) setFlashed((f) => (f?.sticky ? null : f));
  }, [requests]);

  // Reads that may fail keep what the page had.
  const load = useCallback(
    (path: string, take: (answer: unknown) => void) =>
      apiFetch<unknown>(base + path).then(
        (answer) => {
          if (requests.mounted()) take(answer);
        },
        () => undefined,
      ),
    [base, requests],
  );

  // A failed read is said as one, never as "not connected".
  const loadSpotify = useCallback(
    () =>
      apiFetch<unknown>(`${base}/spotify`).then(
        (a) => {
          if (!requests.mounted()) return;
          setSpotify(a ?? null);
          setSpotifyFailed(undefined);
        },
        (error: unknown) => {
          if (requests.mounted()) setSpotifyFailed(error);
        },
      ),
    [base, requests],
  );
  // An answer to an older read (say, from before a clear) must not bring back what a later one replaced.
  const loadHistoryAndStats = useCallback(() => {
    const latest = requests.begin("history");
    apiFetch<unknown>(`${base}/now-playing/history?limit=${HISTORY_LIMIT}`).then(
      (a) => {
        if (!requests.mounted() || !latest()) return;
        const read = readHistory(a);
        if (read) setHistory(read);
        setHistoryFailed(read ? undefined : null);
      },
      (error: unknown) => {
        if (requests.mounted() && latest()) setHistoryFailed(error);
      },
    );
    void load("/now-playing/stats", (a) => {
      if (latest()) setStats((prev) => readStats(a, prev) ?? prev);
    });
  }, [base, load, requests]);
  const reloadOverlays = useCallback(() => {
    setOverlaysFailed(false);
    apiFetch<unknown>(`${base}/now-playing/overlays`).then(
      (a) => {
        if (!requests.mounted()) return;
        const read = readOverlays(a);
        if (read) setOverlays(read);
        else setOverlaysFailed(true);
      },
      () => {
        if (requests.mounted()) setOverlaysFailed(true); // a list already shown stays
      },
    );
  }, [base, requests]);

  const loadConfig = useCallback(() => {
    setLoadError(undefined);
    apiFetch<unknown>(`${base}/now-playing-config`).then(
      (answer) => {
        if (!requests.mounted()) return;
        const read = readConfig(answer);
        if (!read) {
          setLoadError(null);
          return;
        }
        saver.current = createConfigSaver(read, {
          put: (body) => apiFetch(`${base}/now-playing-config`, { method: "PUT", body: JSON.stringify(body) }),
          onChange: (next) => {
            if (requests.mounted()) setConfig(next);
          },
          onError: flashSaveError,
          onSend: dismissSaveError,
        });
        setConfig(read);
      },
      (error: unknown) => {
        if (requests.mounted()) setLoadError(error);
      },
    );
  }, [base, flashSaveError, dismissSaveError, requests]);

  useEffect(() => {
    void loadSpotify();
    loadConfig();
    void load("/now-playing-designs", (a) => {
      const read = readList(a);
      if (read) setDesigns(read);
    });
    void load("/channels", (a) => {
      const read = readList(a);
      if (read) setChannels(read);
    });

    const loadPreview = () => load("/now-playing/preview", (a) => setPreview((prev) => readPreview(a, prev ?? undefined) ?? prev));
    void loadPreview();
    const timer = setInterval(loadPreview, PREVIEW_POLL_MS);

    const stopSpotify = onAppEvent("spotify", (ok) => {
      if (ok === true) {
        flash("Spotify gekoppeld.");
        void loadSpotify();
      } else flash("Koppelen is mislukt.", "bad");
    });
    return () => {
      clearInterval(timer);
      stopSpotify();
      if (flashTimer.current) clearTimeout(flashTimer.current);
      // A change still waiting for its delay is sent rather than lost with the page.
      saver.current?.flush();
    };
  }, [base, load, loadSpotify, loadConfig, flash]);

  // History and counters on open and whenever another track starts; the first preview is no
  // change of track.
  const trackKey = preview === null ? null : preview.track ? `${preview.track.title}\u0000${preview.track.artist}` : "";
  const seenTrack = useRef<string | null>(null);
  useEffect(() => loadHistoryAndStats(), [loadHistoryAndStats]);
  useEffect(() => {
    if (trackKey === null) return;
    if (seenTrack.current !== null && seenTrack.current !== trackKey) loadHistoryAndStats();
    seenTrack.current = trackKey;
  }, [trackKey, loadHistoryAndStats]);

  useEffect(() => {
    if (tab === "obs" || tab === "overview") reloadOverlays();
  }, [tab, reloadOverlays]);

  useEffect(() => {
    if (config && preview && performance.getEntriesByName("kuv:now-playing").length === 0) performance.mark?.("kuv:now-playing");
  }, [config, preview]);

  const patch = useCallback((change: Parameters<ConfigSaver["patch"]>[0], delayMs = 0) => saver.current?.patch(change, delayMs), []);

  const takeConfig = useCallback((fields: Partial<NowPlayingConfig>) => saver.current?.take(fields), []);

  const reload = useCallback(() => {
    void load("/now-playing-config", (a) => {
      const read = readConfig(a, saver.current?.config);
      if (read) saver.current?.take({ manualOverride: read.manualOverride, manualSetAt: read.manualSetAt });
    });
  }, [load]);

  const action = useCallback(
    async (path: string, body: unknown = {}, successText?: string) => {
      try {
        await apiFetch(base + path, { method: "POST", body: JSON.stringify(body) });
        if (successText) flash(successText);
      } catch (error) {
        flash(failureText(error, "Mislukt"), "bad");
      }
    },
    [base, flash],
  );

  const showPopup = useCallback(() => {
    if (popupUnderWay.current) return;
    popupUnderWay.current = true;
    setPopupSending(true);
    void action("/now-playing/popup", {}, "Popup verstuurd naar je overlays").finally(() => {
      popupUnderWay.current = false;
      if (requests.mounted()) setPopupSending(false);
    });
  }, [action, requests]);

  const clearHistory = useCallback(() => {
    apiFetch(`${base}/now-playing/history`, { method: "DELETE" }).then(
      () => loadHistoryAndStats(),
      (error: unknown) => flash(failureText(error, "Mislukt"), "bad"),
    );
  }, [base, flash, loadHistoryAndStats]);

  const openTab = useCallback(
    (id: TabId) => {
      setTab(id);
      navigate({ pathname: location.pathname, search: location.search, hash: id }, { replace: true });
    },
    [navigate, location.pathname, location.search],
  );

  const apply = useCallback(
    (design: NowPlayingDesign) => {
      const current = saver.current?.config.layout;
      if (!current) return;
      setUndoLayout(current);
      patch({ layout: design });
      flash("Ontwerp toegepast — dit staat nu op stream.");
    },
    [patch, flash],
  );
  const undoApply = useCallback(() => {
    if (!undoLayout) return;
    patch({ layout: undoLayout });
    setUndoLayout(null);
  }, [patch, undoLayout]);

  const loading = (
    <p className="p-8 text-sm text-slate-400" data-testid="np-loading">
      {t("nowPlaying.loading", "Laden…")}
    </p>
  );
  if (!config) {
    if (loadError === undefined) return loading;
    return (
      <div className="p-8">
        <LoadFailed
          testId="np-load-failed"
          title="De instellingen van Now Playing konden niet geladen worden."
          detail={failureText(loadError, "")}
          retryLabel="Opnieuw proberen"
          onRetry={loadConfig}
        />
      </div>
    );
  }

  const tabProps: NowPlayingTabProps = {
    guildId,
    config,
    patch,
    flash,
    preview,
    spotify,
    spotifyFailed,
    reloadSpotify: () => void loadSpotify(),
    setSpotify,
    reload,
    designs,
    setDesigns,
    channels,
    overlays,
    overlaysFailed,
    reloadOverlays,
    takeConfig,
    action,
    history,
    historyFailed,
    reloadHistory: loadHistoryAndStats,
    stats,
    clearHistory,
    openTab,
    apply,
    undoLayout,
    onUndo: undoApply,
  };
  const View = views[tab];
  const view = View && (
    <Suspense fallback={loading}>
      <View {...tabProps} />
    </Suspense>
  );
  const track = preview?.track ?? null;

  return (
    <div className="mx-auto flex max-w-[1400px] flex-col gap-4 p-8" data-testid="now-playing-page">
      <header className="flex flex-wrap items-start justify-between gap-4">
        <div className="min-w-0">
          <div className="flex flex-wrap items-center gap-3">
            <h1 className="text-2xl font-bold text-white">Now Playing</h1>
            <NowPlayingStatusBadge track={track} hidden={config.hiddenOnStream} />
          </div>
          <p className="mt-1 text-sm text-slate-400">Laat zien welke muziek er speelt: in je OBS-overlay, in Twitch-, Kick- en YouTube-chat en in Discord.</p>
        </div>
        <div className="flex flex-wrap gap-2">
          <Button variant="secondary" onClick={() => patch({ hiddenOnStream: !config.hiddenOnStream })}>
            {config.hiddenOnStream ? <Eye size={15} aria-hidden="true" /> : <EyeOff size={15} aria-hidden="true" />}
            {config.hiddenOnStream ? "Weer tonen op stream" : "Verbergen op stream"}
          </Button>
          <Button variant="secondary" onClick={showPopup} disabled={popupSending}>
            <Megaphone size={15} aria-hidden="true" />
            Popup nu tonen
          </Button>
          <Button onClick={() => openTab("obs")}>
            <Plus size={15} aria-hidden="true" />
            Toevoegen aan overlay
          </Button>
        </div>
      </header>

      {flashed && (
        <div
          role="status"
          data-testid="np-flash"
          data-tone={flashed.tone}
          className={clsx(
            "rounded-xl px-4 py-2 text-sm",
            flashed.tone === "good" ? "bg-emerald-500/10 text-emerald-300" : "bg-rose-500/10 text-rose-300",
          )}
        >
          {flashed.text}
          {flashed.sticky && (
            <button type="button" className="ml-3 underline underline-offset-2 hover:text-white" onClick={dismissSaveError}>
              Sluiten
            </button>
          )}
        </div>
      )}
      {preview && musicShareCardShown(preview, shareSettings) && <MusicShareCard guildId={guildId} />}

      <nav className="flex flex-wrap gap-1 border-b border-white/5" role="tablist">
        {TAB_LABELS.map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            onClick={() => openTab(id)}
            className={clsx(
              "-mb-px border-b-2 px-3 py-2 text-sm font-medium transition-colors",
              tab === id ? "border-brand-500 text-white" : "border-transparent text-slate-400 hover:text-slate-200",
            )}
          >
            {label}
          </button>
        ))}
      </nav>

      {tab === "editor" ? (
        <div data-testid="np-tab-editor">{view}</div>
      ) : (
        <div className="flex flex-col items-start gap-4 lg:flex-row">
          <div className="min-w-0 flex-1 self-stretch" data-testid={`np-tab-${tab}`}>
            {view}
          </div>
          <LivePreview config={config} live={track} />
        </div>
      )}
    </div>
  );
}
