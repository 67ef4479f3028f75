// The "Bronnen" tab: the Spotify connection, the order of the sources, the manual track and what
// the widget does when nothing plays.
import { ArrowDown, ArrowUp, Music } from "lucide-react";
import { useState } from "react";
import { isWebAddress, readSpotifyConnection, TrackLookup } from "../../schemas/now-playing-sources";
import { apiFetch } from "../../shell/api";
import { Badge, ChoiceField, Button, Input, Label, NumberField, Row, Section, Select, Switch, TypedField } from "../../shell/ui";
import { failureText, type SourcesTabProps } from "./props";
import { moveSource, sourceOrderOf } from "./rules";
import { SpotifyConnectionCard } from "./SpotifyConnectionCard";

const PAUSE_DELAY_MS = 600;
const IDLE_TEXT_DELAY_MS = 600;

const AUTO_CLEAR: Array<readonly [number, string]> = [
  [0, "nooit"],
  [15, "15 minuten"],
  [30, "30 minuten"],
  [60, "1 uur"],
  [180, "3 uur"],
];
const HISTORY_DAYS = [7, 14, 30, 90, 365];

const SERVICES: Array<[string, string, string, string]> = [
  ["Spotify", "Eigen Spotify-app met Premium, of de desktop-app", "ja", "ja"],
  ["YouTube Music en YouTube", "Desktop-app (browser of app)", "ja", "ja"],
  ["SoundCloud", "Desktop-app", "ja", "ja"],
  ["Apple Music en iTunes", "Desktop-app", "ja", "ja"],
  ["Tidal, Deezer en Amazon Music", "Desktop-app", "ja", "ja"],
  ["StreamBeats, Pretzel en Monstercat", "Desktop-app", "ja", "ja"],
  ["VLC, foobar2000, MusicBee en Winamp", "Desktop-app", "alleen als het bestand er een heeft", "ja"],
  ["Song requests (KUV Bot)", "Automatisch, met aanvrager en volgend nummer", "ja", "ja"],
  ["Live set / andere", "Handmatig of een geplakte link", "van de link", "nee"],
];

type ManualFields = { link: string; title: string; artist: string; album: string; artworkUrl: string };
const EMPTY_MANUAL: ManualFields = { link: "", title: "", artist: "", album: "", artworkUrl: "" };

function manualFieldsOf(override: Record<string, unknown> | null): ManualFields {
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  if (!override) return EMPTY_MANUAL;
  return {
    link: text(override.link) || text(override.url),
    title: text(override.title),
    artist: text(override.artist),
    album: text(override.album),
    artworkUrl: text(override.artworkUrl),
  };
}

function SourceRows({ config, patch, preview, spotify, spotifyFailed }: Pick<SourcesTabProps, "config" | "patch" | "preview" | "spotify" | "spotifyFailed">) {
  const order = sourceOrderOf(config.sourceOrder);
  const conn = readSpotifyConnection(spotify);
  const external = preview?.sources.external;

  const describe = (source: string) => {
    switch (source) {
      case "SPOTIFY":
        return {
          name: "Spotify",
          badges: [
            conn?.connected ? (
              <Badge key="c" tone="good">verbonden</Badge>
            ) : spotifyFailed !== undefined ? (
              <Badge key="c" tone="bad">niet geladen</Badge>
            ) : (
              <Badge key="c">niet gekoppeld</Badge>
            ),
            conn?.connected && preview?.sources.spotify.live ? <Badge key="l" tone="good">speelt</Badge> : null,
          ],
          text: conn?.connected
            ? `Account ${conn.spotifyDisplayName ?? ""} · werkt ook als alleen de Spotify-app openstaat · elke 5 s gecontroleerd`
            : "Koppel Spotify hierboven met je eigen Spotify-app. Titel, hoes en de exacte tijdlijn komen dan rechtstreeks van Spotify.",
        };
      case "EXTERNAL":
        return {
          name: "KUV Bot desktop-app",
          badges: [
            external?.live ? (
              <Badge key="a" tone="good">{`actief${external.player ? ` · ${external.player}` : ""}`}</Badge>
            ) : (
              <Badge key="a">niet actief</Badge>
            ),
          ],
          text: 'Leest wat Windows als "speelt nu" toont, van elke speler op deze pc. Zet in de desktop-app "Muziek delen met Now Playing" aan.',
        };
      default:
        return {
          name: "Handmatig",
          badges: [config.manualOverride ? <Badge key="m" tone="good">ingesteld</Badge> : <Badge key="m">leeg</Badge>],
          text: "Zelf een nummer instellen, bijvoorbeeld voor een live set of als niets anders werkt.",
        };
    }
  };

  const move = (index: number, step: -1 | 1) => {
    const next = moveSource(order, index, step);
    if (next) patch({ sourceOrder: next as SourcesTabProps["config"]["sourceOrder"] });
  };

  return (
    <ol className="flex flex-col gap-2" data-testid="np-source-order">
      {order.map((source, index) => {
        const { name, badges, text } = describe(source);
        return (
          <li key={source} className="flex items-center gap-3 rounded-xl bg-white/5 p-3" data-source={source}>
            <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-white/10 text-sm font-bold text-white">{index + 1}</span>
            <div className="min-w-0 flex-1">
              <p className="flex flex-wrap items-center gap-2 font-medium text-white">
                {name}
                {badges}
              </p>
              <p className="mt-0.5 text-xs text-slate-400">{text}</p>
            </div>
            <Button variant="secondary" className="px-2.5 py-1.5" disabled={index === 0} onClick={() => move(index, -1)}>
              <ArrowUp size={14} aria-hidden="true" />
              Hoger
            </Button>
            <Button variant="secondary" className="px-2.5 py-1.5" disabled={index === order.length - 1} onClick={() => move(index, 1)}>
              <ArrowDown size={14} aria-hidden="true" />
              Lager
            </Button>
          </li>
        );
      })}
    </ol>
  );
}

function ManualTrack({ guildId, config, patch, flash, reload }: Pick<SourcesTabProps, "guildId" | "config" | "patch" | "flash" | "reload">) {
  // Filled once when the tab opens; later reloads do not overwrite what is typed.
  const [fields, setFields] = useState(() => manualFieldsOf(config.manualOverride));
  const [looking, setLooking] = useState(false);
  const [busy, setBusy] = useState(false);
  const base = `/guilds/${encodeURIComponent(guildId)}/now-playing`;
  const set = (field: keyof ManualFields) => (e: { target: { value: string } }) => setFields((f) => ({ ...f, [field]: e.target.value }));

  const lookup = async () => {
    setLooking(true);
    try {
      const answer = TrackLookup.safeParse(await apiFetch<unknown>(`${base}/lookup?url=${encodeURIComponent(fields.link.trim())}`));
      // An answer without a title found nothing; the fields stay as they are.
      if (!answer.success || !answer.data.title) throw new Error("Niet gevonden");
      const found = answer.data;
      setFields((f) => ({
        ...f,
        title: found.title ?? "",
        artist: found.artist ?? "",
        artworkUrl: found.artworkUrl ?? "",
        album: found.album || f.album,
      }));
    } catch (error) {
      flash(failureText(error, "Niet gevonden"), "bad");
    } finally {
      setLooking(false);
    }
  };

  const post = async (body: object, done: string) => {
    setBusy(true);
    try {
      await apiFetch(`${base}/manual`, { method: "POST", body: JSON.stringify(body) });
      flash(done);
      reload();
      return true;
    } catch (error) {
      flash(failureText(error, "Mislukt"), "bad");
      return false;
    } finally {
      setBusy(false);
    }
  };

  const show = () => {
    const orNull = (text: string) => text.trim() || null;
    void post(
      {
        title: fields.title.trim(),
        artist: fields.artist.trim(),
        album: orNull(fields.album),
        artworkUrl: orNull(fields.artworkUrl),
        link: orNull(fields.link),
      },
      "Staat nu op stream (zolang geen hogere bron iets speelt).",
    );
  };

  const clear = async () => {
    if (await post({}, "Handmatig nummer gewist.")) setFields(EMPTY_MANUAL);
  };

  const art = fields.artworkUrl.trim();
  const autoClear = AUTO_CLEAR.some(([m]) => m === config.manualAutoClearMinutes)
    ? AUTO_CLEAR
    : [...AUTO_CLEAR, [config.manualAutoClearMinutes, `${config.manualAutoClearMinutes} minuten`] as const];

  return (
    <div className="flex flex-col gap-4 sm:flex-row" data-testid="np-manual">
      <div className="flex h-28 w-28 shrink-0 items-center justify-center overflow-hidden rounded-xl bg-black/30">
        {isWebAddress(art) ? <img src={art} alt="" className="h-full w-full object-cover" data-testid="np-manual-art" /> : <Music className="text-slate-600" aria-hidden="true" />}
      </div>
      <div className="grid min-w-0 flex-1 grid-cols-1 gap-3 sm:grid-cols-2">
        <div className="sm:col-span-2">
          <Label htmlFor="np-manual-link">Link (optioneel)</Label>
          <div className="flex gap-2">
            <Input id="np-manual-link" value={fields.link} onChange={set("link")} placeholder="https://open.spotify.com/track/…" />
            <Button variant="secondary" disabled={looking || !fields.link.trim()} onClick={() => void lookup()}>
              {looking ? "Ophalen…" : "Ophalen"}
            </Button>
          </div>
        </div>
        {(
          [
            ["title", "Titel"],
            ["artist", "Artiest"],
            ["album", "Album"],
            ["artworkUrl", "Hoes (link)"],
          ] as const
        ).map(([field, label]) => (
          <div key={field}>
            <Label htmlFor={`np-manual-${field}`}>{label}</Label>
            <Input id={`np-manual-${field}`} value={fields[field]} onChange={set(field)} maxLength={field === "artworkUrl" ? 2000 : 300} />
          </div>
        ))}
        <div className="flex flex-wrap items-end gap-2 sm:col-span-2">
          <Button disabled={busy || !fields.title.trim()} onClick={show}>
            Nu tonen
          </Button>
          <Button variant="secondary" disabled={busy} onClick={() => void clear()}>
            Wissen
          </Button>
          <div className="ml-auto">
            <Label htmlFor="np-manual-auto-clear">Automatisch wissen na</Label>
            <Select
              id="np-manual-auto-clear"
              value={config.manualAutoClearMinutes}
              onChange={(e) => patch({ manualAutoClearMinutes: Number(e.target.value) })}
            >
              {autoClear.map(([minutes, label]) => (
                <option key={minutes} value={minutes}>
                  {label}
                </option>
              ))}
            </Select>
          </div>
        </div>
      </div>
    </div>
  );
}

function WhenSilent({ config, patch }: Pick<SourcesTabProps, "config" | "patch">) {
  return (
    <>
      <ChoiceField
        label="Bij pauze"
        hint="Spotify gepauzeerd of afspelen gestopt."
        value={config.pauseBehavior}
        onChange={(pauseBehavior) => patch({ pauseBehavior })}
        options={[
          ["SHOW", "Blijven tonen"],
          ["HIDE_AFTER", `Na ${config.pauseHideSeconds} s verbergen`],
          ["HIDE", "Meteen verbergen"],
        ]}
      >
        {config.pauseBehavior === "HIDE_AFTER" && (
          <NumberField
            label="Seconden tot verbergen"
            min={1}
            max={600}
            fallback={15}
            unit="s"
            value={config.pauseHideSeconds}
            onSave={(pauseHideSeconds) => patch({ pauseHideSeconds }, PAUSE_DELAY_MS)}
          />
        )}
      </ChoiceField>
      <ChoiceField
        label="Geen enkele bron speelt"
        hint="Bijvoorbeeld voor of na de stream."
        value={config.idleBehavior}
        onChange={(idleBehavior) => patch({ idleBehavior })}
        options={[
          ["HIDE", "Verbergen"],
          ["LAST", "Laatste nummer"],
          ["TEXT", "Tekst tonen"],
        ]}
      >
        {config.idleBehavior === "TEXT" && (
          <TypedField
            aria-label="Tekst als er niets speelt"
            className="w-64"
            maxLength={120}
            placeholder="Even geen muziek"
            value={config.idleText}
            onText={(idleText) => patch({ idleText }, IDLE_TEXT_DELAY_MS)}
          />
        )}
      </ChoiceField>
      <Switch label="Advertenties" hint="Spotify-advertenties nooit op stream tonen." checked={config.hideAds} onChange={(hideAds) => patch({ hideAds })} />
      <Switch
        label="Scheldwoorden in titels"
        hint="Vervangt woorden uit je AutoMod-woordfilter door ***."
        checked={config.censorExplicit}
        onChange={(censorExplicit) => patch({ censorExplicit })}
      />
      <Row label="Geschiedenis bewaren" hint="Voor 'Eerder gespeeld', statistieken en !lastsong.">
        <Select aria-label="Geschiedenis bewaren" value={config.historyDays} onChange={(e) => patch({ historyDays: Number(e.target.value) })}>
          {(HISTORY_DAYS.includes(config.historyDays) ? HISTORY_DAYS : [...HISTORY_DAYS, config.historyDays].sort((a, b) => a - b)).map((days) => (
            <option key={days} value={days}>
              {days} dagen
            </option>
          ))}
        </Select>
      </Row>
    </>
  );
}

export function NowPlayingSourcesTab(props: SourcesTabProps) {
  return (
    <div className="flex flex-col gap-4" data-testid="np-sources-tab">
      <div>
        <h2 className="text-lg font-semibold text-white">Spotify koppelen</h2>
        <p className="mt-1 text-sm text-slate-400">
          Met je eigen Spotify-app en Spotify Premium: Now Playing zonder desktop-app, plus verzoeken die KUV Bot zelf afspeelt.
        </p>
      </div>
      <SpotifyConnectionCard {...props} />
      <Section title="Waar komt de muziek vandaan?" description="Bronnen worden van boven naar onder gecontroleerd. De eerste bron die iets speelt, wordt getoond.">
        <SourceRows {...props} />
      </Section>
      <Section title="Ondersteunde diensten">
        <div className="overflow-x-auto">
          <table className="w-full text-left text-sm">
            <thead className="text-xs uppercase tracking-wider text-slate-500">
              <tr>
                <th className="py-1.5 pr-3 font-semibold">Dienst</th>
                <th className="py-1.5 pr-3 font-semibold">Koppeling</th>
                <th className="py-1.5 pr-3 font-semibold">Hoes</th>
                <th className="py-1.5 font-semibold">Tijdlijn</th>
              </tr>
            </thead>
            <tbody className="divide-y divide-white/5 text-slate-300">
              {SERVICES.map(([service, link, art, timeline]) => (
                <tr key={service}>
                  <td className="py-1.5 pr-3 font-medium text-slate-100">{service}</td>
                  <td className="py-1.5 pr-3">{link}</td>
                  <td className="py-1.5 pr-3">{art}</td>
                  <td className="py-1.5">{timeline}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </Section>
      <Section
        title="Handmatig nummer"
        description="Wordt getoond zolang er geen hogere bron iets speelt. Plak een link van Spotify, YouTube (Music) of SoundCloud en de rest vult zich in."
      >
        <ManualTrack {...props} />
      </Section>
      <Section title="Als er niets speelt" description="Wat de widget doet bij pauze of stilte.">
        <WhenSilent {...props} />
      </Section>
    </div>
  );
}
