import clsx from "clsx";
import { ShieldAlert } from "lucide-react";
import { useEffect, useRef } from "react";
import { useTranslation } from "../shell/i18n";
import type { CaptureParticipant } from "../schemas/capture-sessions";
import type { FeedTrack, PlayerFeed } from "./feeds";
import { gridColumns, stateKey } from "./viewer";

/** A track in a muted, inline, self-playing video element that fits the whole picture. */
export function VideoTrackView({ track }: { track: FeedTrack }) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.muted = true;
    track.attach(el);
    return () => {
      track.detach(el);
    };
  }, [track]);
  return <video ref={ref} muted autoPlay playsInline className="h-full w-full object-contain" data-testid="feed-video" />;
}

function qualityDot(quality: string): string {
  if (quality === "poor" || quality === "lost") return "bg-amber-400";
  if (quality === "unknown") return "bg-slate-500";
  return "bg-emerald-400";
}

export function FeedTile({
  feed,
  participant,
  focused,
  onClick,
}: {
  feed: PlayerFeed;
  participant: CaptureParticipant | undefined;
  focused: boolean;
  onClick: () => void;
}) {
  const { t } = useTranslation("studio.capture");
  const showVideo = feed.track !== null && feed.state === "live";
  const name = participant?.displayName || feed.name;
  return (
    <button
      type="button"
      onClick={onClick}
      aria-pressed={focused}
      className="flex min-w-0 flex-col overflow-hidden rounded-xl border border-white/10 bg-surface-900 text-start hover:border-brand-500/60"
      data-testid="feed-tile"
      data-identity={feed.identity}
    >
      <div className="relative flex aspect-video w-full items-center justify-center bg-black">
        {showVideo && feed.track ? (
          <VideoTrackView track={feed.track} />
        ) : (
          <span className={clsx("px-3 text-center text-slate-300", focused ? "text-base" : "text-xs")} data-testid="feed-state">
            {t(stateKey(feed))}
          </span>
        )}
      </div>
      <div className={clsx("flex w-full min-w-0 items-center gap-2 px-3 py-2", focused ? "text-base" : "text-xs")}>
        <span className={clsx("h-2 w-2 shrink-0 rounded-full", qualityDot(feed.quality))} title={feed.quality} data-testid="feed-quality" />
        <span className="min-w-0 truncate font-medium text-slate-100" data-testid="feed-name">
          {name}
        </span>
        {participant?.team && <span className="min-w-0 truncate text-slate-400">{participant.team}</span>}
        {participant && !participant.approved && <span className="shrink-0 text-amber-300">{t("players.notApproved")}</span>}
        {feed.source === "browser" && (
          <ShieldAlert size={14} className="shrink-0 text-amber-400" aria-label={t("source.browser")} role="img" />
        )}
        {feed.width !== null && feed.height !== null && (
          <span className="ms-auto shrink-0 tabular-nums text-slate-500" data-testid="feed-size">
            {feed.width}×{feed.height}
          </span>
        )}
      </div>
    </button>
  );
}

/** The feeds in a grid; a clicked feed is drawn large beside the others until it is clicked again.
 * The focus is an identity the caller keeps, so a player who leaves and comes back is focused again. */
export function FeedGrid({
  feeds,
  participants,
  focusedIdentity,
  setFocused,
}: {
  feeds: PlayerFeed[];
  participants: ReadonlyMap<string, CaptureParticipant>;
  focusedIdentity: string | null;
  setFocused: (identity: string | null) => void;
}) {
  const focused = feeds.find((f) => f.identity === focusedIdentity);
  const rest = focused ? feeds.filter((f) => f !== focused) : feeds;
  const columns = gridColumns(rest.length, focused !== undefined);

  const tiles = (
    <div
      className="grid min-w-0 content-start gap-3"
      style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
      data-testid="feed-grid"
      data-columns={columns}
    >
      {rest.map((f) => (
        <FeedTile key={f.identity} feed={f} participant={participants.get(f.identity)} focused={false} onClick={() => setFocused(f.identity)} />
      ))}
    </div>
  );
  if (!focused) return tiles;
  return (
    <div className="grid gap-3" style={{ gridTemplateColumns: "minmax(0, 3fr) minmax(0, 1fr)" }} data-testid="feed-focus">
      <FeedTile feed={focused} participant={participants.get(focused.identity)} focused onClick={() => setFocused(null)} />
      {tiles}
    </div>
  );
}
