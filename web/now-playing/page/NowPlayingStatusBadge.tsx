import { Badge } from "../../shell/ui";
import type { NowPlayingTrack } from "./canvas";
import { sourceLabel } from "./data";

/** Three bars that move while music plays. */
export function PlayingBars() {
  return (
    <span className="inline-flex h-3 items-end gap-[2px]" aria-hidden="true">
      {[
        [0, "60%"],
        [0.25, "100%"],
        [0.5, "40%"],
      ].map(([delay, height]) => (
        <span key={delay} className="w-[3px] animate-pulse rounded-sm bg-emerald-400" style={{ animationDelay: `${delay}s`, height }} />
      ))}
    </span>
  );
}

export function NowPlayingStatusBadge({ track, hidden }: { track: NowPlayingTrack | null; hidden: boolean }) {
  let badge;
  if (hidden) badge = <Badge tone="warning">Verborgen op stream</Badge>;
  else if (!track) badge = <Badge>Er speelt niets</Badge>;
  else if (track.isPlaying) {
    badge = (
      <span className="inline-flex items-center gap-1.5 rounded-full bg-emerald-500/10 px-2.5 py-0.5 text-xs font-medium text-emerald-300">
        <PlayingBars />
        {`Speelt nu via ${sourceLabel(track)}`}
      </span>
    );
  } else badge = <Badge>{`Gepauzeerd (${sourceLabel(track)})`}</Badge>;
  return <span data-testid="np-status">{badge}</span>;
}
