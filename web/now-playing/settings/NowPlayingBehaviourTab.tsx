// The "Gedrag" tab: when the widget shows, the popup, the OBS scenes without the widget and the
// announcements in Discord.
import clsx from "clsx";
import { useEffect, useRef, useState } from "react";
import { loadObsSettings, ObsWebSocketClient } from "../../shell/obs";
import { Button, Input, NumberField, Row, Section, Select, Switch } from "../../shell/ui";
import type { BehaviourTabProps } from "./props";

const POPUP_DELAY_MS = 600;
const MAX_SCENES = 30;

const MODES = [
  ["ALWAYS", "Altijd", "Zichtbaar zolang er muziek speelt."],
  ["CHANGE", "Bij nieuw nummer", "Komt even in beeld als het nummer wisselt."],
  ["COMMAND", "Alleen op commando", "Verschijnt pas als iemand !song typt of jij op 'Popup nu tonen' drukt."],
] as const;

const REMINDERS: Array<readonly [number, string]> = [
  [0, "uit"],
  [5, "elke 5 minuten"],
  [10, "elke 10 minuten"],
  [20, "elke 20 minuten"],
  [30, "elke 30 minuten"],
];

type TextChannel = { id: string; name: string };

/** The channels a message can be posted in: text and announcement channels. */
export function postableChannels(channels: unknown[]): TextChannel[] {
  return channels.flatMap((c): TextChannel[] => {
    if (!c || typeof c !== "object") return [];
    const { id, name, type } = c as Record<string, unknown>;
    if (typeof id !== "string" || typeof name !== "string" || (type !== 0 && type !== 5)) return [];
    return [{ id, name }];
  });
}

function HiddenScenes({ config, patch }: Pick<BehaviourTabProps, "config" | "patch">) {
  const [name, setName] = useState("");
  const [fetched, setFetched] = useState<string[] | null>(null);
  const [fetchError, setFetchError] = useState<string | null>(null);
  const [fetching, setFetching] = useState(false);
  const client = useRef<ObsWebSocketClient | null>(null);
  useEffect(() => () => client.current?.close(), []);

  const scenes = config.hideOnScenes;
  const full = scenes.length >= MAX_SCENES;
  const add = (raw: string) => {
    const scene = raw.trim();
    if (!scene || scenes.includes(scene) || full) return;
    patch({ hideOnScenes: [...scenes, scene] });
  };

  const fetchScenes = async () => {
    const { url, password } = loadObsSettings();
    const obs = (client.current = new ObsWebSocketClient());
    setFetching(true);
    setFetchError(null);
    try {
      await obs.connect(url, password);
      setFetched((await obs.scenes()).scenes);
    } catch (error) {
      setFetchError(
        error instanceof Error && error.message === "auth"
          ? "Wachtwoord klopt niet — vul het in onder OBS & overlays."
          : "OBS niet bereikbaar. Staat OBS open met de WebSocket-server aan?",
      );
    } finally {
      obs.close();
      setFetching(false);
    }
  };

  const offered = (fetched ?? []).filter((scene) => !scenes.includes(scene));

  return (
    <>
      {scenes.length === 0 ? (
        <p className="text-sm text-slate-400">Op alle scènes zichtbaar.</p>
      ) : (
        <ul className="flex flex-wrap gap-2" data-testid="np-hidden-scenes">
          {scenes.map((scene) => (
            <li key={scene} className="inline-flex items-center gap-1 rounded-full bg-white/10 py-1 pl-3 pr-1 text-sm text-slate-100">
              {scene}
              <button
                type="button"
                aria-label={`${scene} verwijderen`}
                className="rounded-full px-1.5 leading-none text-slate-400 hover:bg-white/10 hover:text-white"
                onClick={() => patch({ hideOnScenes: scenes.filter((s) => s !== scene) })}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="flex flex-wrap gap-2">
        <Input
          aria-label="Naam van de scène"
          placeholder="Naam van de scène"
          className="w-64 flex-1"
          maxLength={120}
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            add(name);
            setName("");
          }}
        />
        <Button
          variant="secondary"
          disabled={full}
          onClick={() => {
            add(name);
            setName("");
          }}
        >
          Toevoegen
        </Button>
        <Button variant="secondary" disabled={fetching} onClick={() => void fetchScenes()}>
          Scènes ophalen uit OBS
        </Button>
      </div>
      {fetchError && (
        <p className="text-sm text-rose-300" role="alert">
          {fetchError}
        </p>
      )}
      {offered.length > 0 && (
        <div className="flex flex-wrap gap-2" data-testid="np-obs-scenes">
          {offered.map((scene) => (
            <Button key={scene} variant="secondary" className="px-3 py-1" disabled={full} onClick={() => add(scene)}>
              {`+ ${scene}`}
            </Button>
          ))}
        </div>
      )}
    </>
  );
}

export function NowPlayingBehaviourTab({ config, patch, channels }: BehaviourTabProps) {
  const shownMode = config.displayMode === "POPUP" ? "CHANGE" : config.displayMode;
  const postable = postableChannels(channels);
  const channel = config.discordChannelId;
  // A stored channel that the list no longer holds stays selectable, so the choice shows the truth.
  const channelOptions = channel && !postable.some((c) => c.id === channel) ? [...postable, { id: channel, name: channel }] : postable;
  const reminders = REMINDERS.some(([m]) => m === config.reminderMinutes)
    ? REMINDERS
    : [...REMINDERS, [config.reminderMinutes, `elke ${config.reminderMinutes} minuten`] as const];

  return (
    <div className="flex flex-col gap-4" data-testid="np-behaviour-tab">
      <Section title="Wanneer is de widget zichtbaar?">
        <div role="radiogroup" aria-label="Wanneer is de widget zichtbaar?" className="grid gap-3 sm:grid-cols-3">
          {MODES.map(([mode, title, text]) => (
            <button
              key={mode}
              type="button"
              role="radio"
              aria-checked={shownMode === mode}
              onClick={() => shownMode !== mode && patch({ displayMode: mode })}
              className={clsx(
                "rounded-2xl border p-4 text-left transition-colors",
                shownMode === mode ? "border-brand-500 bg-brand-500/10" : "border-white/10 bg-white/5 hover:bg-white/10",
              )}
            >
              <p className="font-semibold text-white">{title}</p>
              <p className="mt-1 text-xs text-slate-400">{text}</p>
            </button>
          ))}
        </div>
      </Section>

      <Section title="Popup" description="Geldt voor 'Bij nieuw nummer' en 'Alleen op commando'.">
        <Row label="Hoe lang in beeld">
          <NumberField
            label="Hoe lang in beeld"
            min={2}
            max={120}
            fallback={8}
            unit="seconden"
            value={config.popupLengthSeconds}
            onSave={(popupLengthSeconds) => patch({ popupLengthSeconds }, POPUP_DELAY_MS)}
          />
        </Row>
        <Switch
          label="Ook halverwege het nummer tonen"
          hint="Kijkers die later binnenkomen zien zo ook wat er speelt."
          checked={config.popupMidSong}
          onChange={(popupMidSong) => patch({ popupMidSong })}
        />
        <Row label="Herinnering" hint="Toont de popup opnieuw zolang hetzelfde nummer of de muziek doorloopt.">
          <Select aria-label="Herinnering" value={config.reminderMinutes} onChange={(e) => patch({ reminderMinutes: Number(e.target.value) })}>
            {reminders.map(([minutes, label]) => (
              <option key={minutes} value={minutes}>
                {label}
              </option>
            ))}
          </Select>
        </Row>
      </Section>

      <Section title="Niet tonen op deze scènes" description="De widget verbergt zich vanzelf op deze OBS-scènes (bv. Starting soon, BRB).">
        <HiddenScenes config={config} patch={patch} />
      </Section>

      <Section title="Melding in Discord" description="Post het huidige nummer in een kanaal terwijl je live bent.">
        <Row label="Post nieuwe nummers in">
          <Select
            aria-label="Post nieuwe nummers in"
            value={channel ?? ""}
            onChange={(e) => patch({ discordChannelId: e.target.value || null })}
          >
            <option value="">uit</option>
            {channelOptions.map((c) => (
              <option key={c.id} value={c.id}>
                {`# ${c.name}`}
              </option>
            ))}
          </Select>
        </Row>
        {channel && (
          <>
            <Switch
              label="Alleen tijdens een livestream"
              hint="Gebruikt de live-status van Twitch, Kick en YouTube."
              checked={config.discordOnlyLive}
              onChange={(discordOnlyLive) => patch({ discordOnlyLive })}
            />
            <Switch
              label="Eén bericht bijwerken"
              hint="Uit: elk nummer een nieuw bericht."
              checked={config.discordEditSingle}
              onChange={(discordEditSingle) => patch({ discordEditSingle })}
            />
          </>
        )}
      </Section>
    </div>
  );
}
