import { Download, ExternalLink, Music, Trash2 } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { formatTrackTime } from "../../schemas/song-text";
import { openUrl } from "../../shell/native";
import { failureText } from "../../shell/api";
import { Card, Button, LoadFailed } from "../../shell/ui";
import { liveProgressMs, type NowPlayingTrack } from "./canvas";
import { chatPlatformsOf } from "./chat-reply";
import { isImage } from "./ChatReplyPreview";
import { isWebLink, SOURCE_LABELS, sourceLabel, type Stats } from "./data";
import { downloadFile, historyCsv, historyText, shortTime } from "./history-export";
import type { NowPlayingTabProps } from "./tabs";

const PLATFORM_LABELS = { twitch: "Twitch", kick: "Kick", youtube: "YouTube", discord: "Discord" } as const;

/** The elapsed time of a playing track, redrawn every second. */
function useLiveProgress(track: NowPlayingTrack | null): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!track?.isPlaying) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [track]);
  return track ? liveProgressMs(track, now) : 0;
}

/** A link that opens in the system browser rather than inside the program. */
export function WebLink({ href, children, ...rest }: { href: string; className?: string; title?: string; "aria-label"?: string; children: ReactNode }) {
  return (
    <a
      href={href}
      target="_blank"
      rel="noreferrer noopener"
      onClick={(e) => {
        e.preventDefault();
        void openUrl(href).catch(() => undefined);
      }}
      {...rest}
    >
      {children}
    </a>
  );
}

function Chip({ children }: { children: ReactNode }) {
  return <span className="inline-flex items-center gap-1 rounded-full bg-white/5 px-3 py-1 text-xs text-slate-300">{children}</span>;
}

function CurrentTrack({ track, config, overlays }: Pick<NowPlayingTabProps, "config" | "overlays"> & { track: NowPlayingTrack | null }) {
  const elapsed = useLiveProgress(track);
  if (!track) {
    return (
      <Card data-testid="np-current">
        <p className="font-semibold text-white">Er speelt nu niets</p>
        <p className="mt-1 text-sm text-slate-400">
          Start Spotify of een andere speler; de widget pikt het binnen enkele seconden op. Bronnen stel je in onder Bronnen.
        </p>
      </Card>
    );
  }
  const inOverlays = (overlays ?? []).filter((o) => o.widgets.length > 0).length;
  const platforms = chatPlatformsOf(config);
  const chatOn = (Object.keys(PLATFORM_LABELS) as Array<keyof typeof PLATFORM_LABELS>).filter((p) => platforms[p].enabled).map((p) => PLATFORM_LABELS[p]);
  const details = [track.artist, track.album].filter(Boolean).join(" · ");
  const fraction = track.durationMs > 0 ? Math.min(1, elapsed / track.durationMs) : 0;
  return (
    <Card data-testid="np-current">
      <div className="flex gap-4">
        {isImage(track.artworkUrl) ? (
          <img src={track.artworkUrl} alt="" className="h-24 w-24 shrink-0 rounded-xl object-cover" data-testid="np-current-art" />
        ) : (
          <div className="flex h-24 w-24 shrink-0 items-center justify-center rounded-xl bg-white/5 text-slate-500">
            <Music size={32} aria-hidden="true" />
          </div>
        )}
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2 text-xs">
            <span className={track.source === "SPOTIFY" ? "rounded-full bg-[#1db954]/15 px-2 py-0.5 font-semibold text-[#1ed760]" : "rounded-full bg-white/10 px-2 py-0.5 font-semibold text-slate-200"}>
              {sourceLabel(track)}
            </span>
            {track.requestedBy && (
              <span className="text-slate-400">
                aangevraagd door <span className="text-slate-200">{track.requestedBy}</span> (song request)
              </span>
            )}
            {!track.isPlaying && <span className="rounded-full bg-amber-500/10 px-2 py-0.5 text-amber-300">gepauzeerd</span>}
          </div>
          <p className="mt-1 truncate text-lg font-semibold text-white" data-testid="np-current-title">
            {track.title}
          </p>
          {details && <p className="truncate text-sm text-slate-400">{details}</p>}
          {track.durationMs > 0 && (
            <div className="mt-3 flex items-center gap-2 text-xs tabular-nums text-slate-400">
              <span data-testid="np-current-elapsed">{formatTrackTime(elapsed)}</span>
              <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-white/10">
                <div className="h-full rounded-full bg-brand-500" style={{ width: `${fraction * 100}%` }} />
              </div>
              <span>{formatTrackTime(track.durationMs)}</span>
            </div>
          )}
        </div>
      </div>
      <div className="mt-4 flex flex-wrap gap-2" data-testid="np-chips">
        <Chip>{inOverlays > 0 ? `In ${inOverlays} overlay${inOverlays > 1 ? "s" : ""}` : "Nog in geen enkele overlay"}</Chip>
        <Chip>{chatOn.length > 0 ? `Chat-commando actief op ${chatOn.join(", ")}` : "Chat-commando's staan uit"}</Chip>
        {isWebLink(track.url) && (
          <WebLink href={track.url} className="inline-flex items-center gap-1 rounded-full bg-white/5 px-3 py-1 text-xs text-brand-300 hover:bg-white/10">
            <ExternalLink size={12} aria-hidden="true" />
            Openen
          </WebLink>
        )}
      </div>
    </Card>
  );
}

function Counters({ stats }: { stats: Stats }) {
  const shown = (v: number | string | null, suffix = "") => (v === null || v === "" ? "–" : `${v}${suffix}`);
  const items: Array<[string, string]> = [
    ["Nummers (laatste 12 uur)", shown(stats.plays)],
    ["Uit song requests", shown(stats.requested)],
    ["Chat-commando gebruikt", shown(stats.commandCount, "×")],
    ["Meest gespeelde artiest", shown(stats.topArtist)],
  ];
  return (
    <div className="grid grid-cols-2 gap-3 xl:grid-cols-4" data-testid="np-counters">
      {items.map(([label, value]) => (
        <Card key={label} className="!p-4">
          <p className="text-xs text-slate-400">{label}</p>
          <p className="mt-1 truncate text-xl font-semibold text-white">{value}</p>
        </Card>
      ))}
    </div>
  );
}

export function NowPlayingOverviewTab(props: NowPlayingTabProps) {
  const { guildId, config, preview, overlays, history, historyFailed, reloadHistory, stats, clearHistory } = props;
  const empty = history.length === 0;
  const file = `now-playing-${guildId}`;
  return (
    <div className="flex flex-col gap-4" data-testid="np-overview">
      <CurrentTrack track={preview?.track ?? null} config={config} overlays={overlays} />
      <Counters stats={stats} />
      <Card>
        <div className="mb-3 flex flex-wrap items-center justify-between gap-3">
          <div>
            <h3 className="text-base font-semibold text-white">Eerder gespeeld</h3>
            <p className="text-xs text-slate-400">Bewaard: {config.historyDays} dagen</p>
          </div>
          <div className="flex gap-2">
            <Button variant="secondary" disabled={empty} onClick={() => downloadFile(`${file}.txt`, "text/plain", historyText(history))}>
              <Download size={14} aria-hidden="true" />
              Lijst
            </Button>
            <Button variant="secondary" disabled={empty} onClick={() => downloadFile(`${file}.csv`, "text/csv", historyCsv(history))}>
              <Download size={14} aria-hidden="true" />
              CSV
            </Button>
            <Button variant="secondary" disabled={empty} onClick={clearHistory} title="Wissen" aria-label="Wissen">
              <Trash2 size={14} aria-hidden="true" />
            </Button>
          </div>
        </div>
        {empty && historyFailed !== undefined ? (
          <LoadFailed
            testId="np-history-failed"
            title="De geschiedenis kon niet geladen worden."
            detail={historyFailed === null ? "De server stuurde een onverwacht antwoord." : failureText(historyFailed, "")}
            retryLabel="Opnieuw proberen"
            onRetry={reloadHistory}
          />
        ) : empty ? (
          <p className="text-sm text-slate-400">Nog niets gespeeld. Elk nieuw nummer komt hier automatisch bij.</p>
        ) : (
          <table className="w-full table-fixed text-left text-sm" data-testid="np-history">
            <tbody>
              {history.map((h) => (
                <tr key={h.id} className="border-t border-white/5">
                  <td className="w-28 py-2 text-xs tabular-nums text-slate-500">{shortTime(h.playedAt)}</td>
                  <td className="truncate py-2 text-slate-200">
                    {h.title}
                    {h.artist && <span className="text-slate-500"> — {h.artist}</span>}
                  </td>
                  <td className="w-36 truncate py-2 text-xs text-slate-400">{SOURCE_LABELS[h.source] ?? h.source}</td>
                  <td className="w-32 truncate py-2 text-xs text-slate-400">{h.requestedBy || "—"}</td>
                  <td className="w-10 py-2">
                    {isWebLink(h.url) && (
                      <WebLink href={h.url} className="text-slate-400 hover:text-white" title={h.url} aria-label="Link">
                        <ExternalLink size={14} aria-hidden="true" />
                      </WebLink>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Card>
    </div>
  );
}
