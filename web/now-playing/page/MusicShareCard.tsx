import clsx from "clsx";
import { Check, Music, X } from "lucide-react";
import { useSyncExternalStore } from "react";
import { useGuild } from "../../shell/guild";
import { Card, Toggle } from "../../shell/ui";
import { loadMusicShareSettings, musicShareStatus, saveMusicShareSettings, subscribeMusicShare, type MusicShareSettings } from "../music-share";
import type { Preview } from "./data";

const WITHOUT_PREMIUM: Array<[string, boolean]> = [
  ["Now Playing op je overlays, in chat (!song) en in Discord", true],
  ["Titel, artiest, hoes en voortgang", true],
  ["Muziekverzoeken als lijst (!sr met Spotify-link, !queue, !skip = volgende verzoek)", true],
  ["KUV Bot speelt verzoeken zelf af (!playsong)", false],
  ["Overslaan, pauze en volume in Spotify", false],
  ["Zoeken op naam (!sr artiest - titel)", false],
];

export function useMusicShare() {
  const settings = useSyncExternalStore(subscribeMusicShare, loadMusicShareSettings);
  const status = useSyncExternalStore(subscribeMusicShare, musicShareStatus);
  return { settings, status };
}

/** The card shows where Spotify alone cannot cover everything, or while sharing is on. */
export function musicShareCardShown(preview: Preview, settings: MusicShareSettings): boolean {
  const s = preview.sources.spotify;
  return !s.connected || s.product === "free" || s.appBlocked || s.notRegistered || settings.enabled === true;
}

export function MusicShareCard({ guildId }: { guildId: string }) {
  const { guilds } = useGuild();
  const { settings, status } = useMusicShare();
  const sharedGuild = settings.enabled === true && typeof settings.guildId === "string" && settings.guildId !== "" ? settings.guildId : null;
  const here = sharedGuild === guildId;
  const elsewhere = sharedGuild !== null && !here ? (guilds.find((g) => g.id === sharedGuild)?.name ?? "een andere server") : null;
  const media = status.media;
  const art = media?.artworkData && /^data:image\//.test(media.artworkData) ? media.artworkData : null;
  const line = media
    ? [media.artist || "onbekende artiest", media.player, media.playing ? "gedeeld" : "gepauzeerd"].filter(Boolean).join(" · ")
    : "Start muziek op deze pc";

  return (
    <Card accent="brand" data-testid="np-music-share">
      <div className="flex items-start justify-between gap-4">
        <div className="min-w-0">
          <h3 className="text-base font-semibold text-white">Muziek delen met Now Playing</h3>
          <p className="mt-1 text-sm text-slate-400">
            Zonder Spotify Premium leest deze app wat er op deze pc speelt (Spotify, YouTube Music, Apple Music, VLC…) en stuurt het naar Now Playing. Laat de
            app open tijdens je stream (geminimaliseerd mag).
          </p>
          {elsewhere !== null && (
            <p className="mt-2 text-sm text-amber-300" data-testid="np-share-elsewhere">
              {`Je deelt nu met ${elsewhere}. Zet het hier aan om met deze server te delen.`}
            </p>
          )}
        </div>
        <Toggle
          checked={here}
          onChange={(on) => saveMusicShareSettings(on ? { enabled: true, guildId } : { enabled: false })}
          label={<span className="sr-only">Muziek delen met Now Playing</span>}
        />
      </div>

      {here && (
        <div className="mt-4 flex flex-wrap items-center gap-4">
          <div className="flex min-w-0 flex-1 items-center gap-3 rounded-xl bg-white/5 p-3" data-testid="np-share-media">
            {art ? (
              <img src={art} alt="" className="h-12 w-12 shrink-0 rounded-lg object-cover" />
            ) : (
              <div className="flex h-12 w-12 shrink-0 items-center justify-center rounded-lg bg-white/5 text-slate-500">
                <Music size={20} aria-hidden="true" />
              </div>
            )}
            <div className="min-w-0">
              <p className="truncate text-sm font-semibold text-white">{media?.title || "Er speelt niets"}</p>
              {/* Wrapped, not cut: an error's reason is read to its end. */}
              <p className="break-words text-xs text-slate-400">
                {line}
                {status.error && <span className="text-rose-300">{` · ${status.error}`}</span>}
              </p>
            </div>
          </div>
          <div className="flex rounded-xl bg-white/5 p-1" role="radiogroup" aria-label="Muziekspelers">
            {(
              [
                [false, "Alleen Spotify"],
                [true, "Alle muziekspelers"],
              ] as const
            ).map(([allPlayers, label]) => (
              <button
                key={label}
                type="button"
                role="radio"
                aria-checked={settings.allPlayers === allPlayers}
                onClick={() => saveMusicShareSettings({ allPlayers })}
                className={clsx("rounded-lg px-3 py-1 text-xs font-medium", settings.allPlayers === allPlayers ? "bg-brand-500 text-white" : "text-slate-300 hover:bg-white/10")}
              >
                {label}
              </button>
            ))}
          </div>
        </div>
      )}

      <div className="mt-4">
        <p className="mb-1 text-[11px] font-semibold uppercase tracking-wider text-slate-500">Zonder Premium</p>
        <ul className="grid gap-1 text-sm md:grid-cols-2">
          {WITHOUT_PREMIUM.map(([text, available]) => (
            <li key={text} className={clsx("flex items-start gap-2", available ? "text-slate-200" : "text-slate-500")} data-available={available}>
              {available ? <Check size={14} className="mt-0.5 shrink-0 text-emerald-400" aria-hidden="true" /> : <X size={14} className="mt-0.5 shrink-0 text-rose-400" aria-hidden="true" />}
              {text}
            </li>
          ))}
        </ul>
      </div>
    </Card>
  );
}
