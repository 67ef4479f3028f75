import { useState } from "react";
import type { MusicRequestSettings } from "../../schemas/music-requests";
import { Choice, Input, NumberField, Row, Section, Select, Toggle } from "../../shell/ui";
import { SAVE_DELAY, unblockEdit, type BlockedEdit, type SettingsChange } from "./requests";

const DURATIONS: Array<[number, string]> = [
  ...[180, 300, 360, 480, 600, 900].map((s): [number, string] => [s, `${s / 60} minuten`]),
  [3600, "geen limiet"],
];

const REPEAT_WINDOWS: Array<[number, string]> = [
  [0, "geen limiet"],
  [30, "30 minuten"],
  [60, "1 uur"],
  [180, "3 uur"],
  [1440, "1 dag"],
];

/** The listed choices, with a stored value that is not among them kept as it is. */
function withStored(choices: Array<[number, string]>, stored: number, text: (n: number) => string): Array<[number, string]> {
  if (choices.some(([n]) => n === stored)) return choices;
  return [...choices, [stored, text(stored)] as [number, string]].sort((a, b) => a[0] - b[0]);
}

function SelectRow({ label, choices, value, onChange }: { label: string; choices: Array<[number, string]>; value: number; onChange: (n: number) => void }) {
  return (
    <Row compact label={label}>
      <Select compact aria-label={label} value={value} onChange={(e) => onChange(Number(e.target.value))}>
        {choices.map(([n, text]) => (
          <option key={n} value={n}>
            {text}
          </option>
        ))}
      </Select>
    </Row>
  );
}

export function RulesCard({
  settings,
  change,
  editBlocked,
}: {
  settings: MusicRequestSettings;
  change: (c: SettingsChange, delay: number) => void;
  /** Mods block songs from chat meanwhile: each change is made on the service's list of that moment. */
  editBlocked: (edit: BlockedEdit) => void;
}) {
  const [artist, setArtist] = useState("");
  const choose = (c: SettingsChange) => change(c, SAVE_DELAY.choice);

  const addArtist = () => {
    const value = artist.trim();
    if (!value) return;
    editBlocked((current) => [...current, { kind: "artist", value, label: value }]);
    setArtist("");
  };

  return (
    <Section compact title="Regels voor verzoeken" description="Gelden voor !sr en kanaalpunten. Mods met !playsong gaan er altijd langs." testId="mr-rules">
      <Row compact label="Goedkeuring door mods" hint="Verzoeken wachten tot een mod !approve typt of op ✓ klikt">
        <Choice
          compact
          label="Goedkeuring door mods"
          value={settings.approval}
          onChange={(approval) => choose({ approval })}
          options={[
            ["NEVER", "Nooit"],
            ["VIEWERS", "Alleen kijkers"],
            ["ALWAYS", "Altijd"],
          ]}
        />
      </Row>
      <Row compact label="Wat mag je aanvragen">
        <Choice
          compact
          label="Wat mag je aanvragen"
          value={settings.allowSearch}
          onChange={(allowSearch) => choose({ allowSearch })}
          options={[
            [false, "Alleen Spotify-links"],
            [true, "Links en zoektermen"],
          ]}
        />
      </Row>
      <SelectRow
        label="Max. lengte van een nummer"
        choices={withStored(DURATIONS, settings.maxDurationSeconds, (sec) => `${Math.round(sec / 60)} minuten`)}
        value={settings.maxDurationSeconds}
        onChange={(maxDurationSeconds) => choose({ maxDurationSeconds })}
      />
      <Row compact label="Max. in de wachtrij">
        <NumberField compact label="Max. in de wachtrij" value={settings.maxQueue} min={1} max={200} onSave={(maxQueue) => change({ maxQueue }, SAVE_DELAY.number)} />
      </Row>
      <Row compact label="Max. verzoeken per kijker tegelijk">
        <NumberField
          compact
          label="Max. verzoeken per kijker tegelijk"
          value={settings.maxPerUser}
          min={1}
          max={50}
          onSave={(maxPerUser) => change({ maxPerUser }, SAVE_DELAY.number)}
        />
      </Row>
      <Row compact label="Geen expliciete nummers" hint='Spotify-label "Explicit"'>
        <Toggle
          checked={settings.blockExplicit}
          onChange={(blockExplicit) => choose({ blockExplicit })}
          label={<span className="sr-only">Geen expliciete nummers</span>}
        />
      </Row>
      <SelectRow
        label="Hetzelfde nummer niet opnieuw binnen"
        choices={withStored(REPEAT_WINDOWS, settings.repeatWindowMinutes, (m) => `${m} minuten`)}
        value={settings.repeatWindowMinutes}
        onChange={(repeatWindowMinutes) => choose({ repeatWindowMinutes })}
      />
      <div className="border-t border-white/5 pt-3">
        <p className="text-sm font-medium text-slate-200">Geblokkeerd</p>
        <p className="text-xs text-slate-500">{`Mods: ${settings.commands.bansong.name} blokkeert het huidige nummer`}</p>
        <ul className="mt-2 flex flex-wrap gap-2" data-testid="mr-blocked">
          {settings.blocked.map((entry, i) => (
            <li key={i} className="inline-flex items-center gap-1 rounded-full bg-white/5 py-1 pl-3 pr-1 text-xs text-slate-200">
              <span>{entry.kind === "artist" ? `artiest: ${entry.label || entry.value}` : entry.label || entry.value}</span>
              <button
                type="button"
                aria-label={`${entry.label} niet meer blokkeren`}
                className="rounded-full px-1.5 text-sm leading-5 text-slate-400 hover:bg-white/10 hover:text-white"
                onClick={() => editBlocked(unblockEdit(settings.blocked, i))}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
        <Input
          className="mt-2 max-w-xs"
          placeholder="Artiest blokkeren + Enter"
          aria-label="Artiest blokkeren"
          maxLength={120}
          value={artist}
          onChange={(e) => setArtist(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") addArtist();
          }}
        />
      </div>
    </Section>
  );
}
