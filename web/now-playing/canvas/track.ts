// The track a design is drawn for, and the small readers the element views share. Designs and
// tracks come from the service and from older saves, so every reader falls back instead of trusting.
import { useEffect, useRef } from "react";

export type NowPlayingTrack = {
  isPlaying: boolean;
  title: string;
  artist: string;
  album?: string | null;
  artworkUrl?: string | null;
  durationMs: number;
  progressMs: number;
  source: string;
  url?: string | null;
  /** When `progressMs` was read: milliseconds since the epoch, or an ISO time. */
  updatedAt: number | string;
  sourceLabel?: string | null;
  requestedBy?: string | null;
  next?: { title?: string | null; requestedBy?: string | null } | null;
};

const finiteOr = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

function updatedAtMs(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string") return Date.parse(value);
  return NaN;
}

/** The duration in ms, or 0 when the track has none. */
export function durationOf(track: NowPlayingTrack | null | undefined): number {
  return Math.max(0, finiteOr(track?.durationMs, 0));
}

/** The track's progress now: it runs on from `updatedAt` while playing, capped at the duration. */
export function liveProgressMs(track: NowPlayingTrack | null | undefined, now: number = Date.now()): number {
  const progress = Math.max(0, finiteOr(track?.progressMs, 0));
  const duration = durationOf(track);
  if (!track?.isPlaying || duration <= 0) return progress;
  const since = now - updatedAtMs(track.updatedAt);
  // A time that cannot be read adds nothing rather than turning the progress into NaN.
  return Math.min(duration, progress + (Number.isFinite(since) ? Math.max(0, since) : 0));
}

export function progressFraction(track: NowPlayingTrack | null | undefined, ms: number): number {
  const duration = durationOf(track);
  return duration > 0 ? Math.min(1, ms / duration) : 0;
}

/**
 * Calls `callback(fraction, ms)` at once and then every animation frame while the track plays
 * with a duration and the canvas is not still. The newest callback is always the one called, so
 * callers may pass a fresh closure each render without restarting the loop.
 */
/** A ref that always holds this render's value, for effects that must not re-run when it changes. */
export function useLatest<T>(value: T): { readonly current: T } {
  const latest = useRef(value);
  latest.current = value;
  return latest;
}

export function useTrackProgress(
  track: NowPlayingTrack | null | undefined,
  still: boolean,
  callback: (fraction: number, ms: number) => void,
): void {
  const latest = useLatest(callback);
  useEffect(() => {
    const tick = () => {
      const ms = liveProgressMs(track);
      latest.current(progressFraction(track, ms), ms);
    };
    tick();
    if (still || !track?.isPlaying || durationOf(track) <= 0) return;
    let frame = 0;
    const loop = () => {
      tick();
      frame = requestAnimationFrame(loop);
    };
    frame = requestAnimationFrame(loop);
    return () => cancelAnimationFrame(frame);
  }, [track, still, latest]);
}

export type Props = Record<string, unknown>;

/** A number property; only finite numbers count. */
export function num(p: Props, key: string, fallback: number): number {
  return finiteOr(p[key], fallback);
}

/** A text property; an empty text counts as missing only where `emptyIsMissing` says so. */
export function str(p: Props, key: string, fallback: string, emptyIsMissing = false): string {
  const v = p[key];
  return typeof v === "string" && (!emptyIsMissing || v !== "") ? v : fallback;
}

export function bool(p: Props, key: string, fallback = false): boolean {
  const v = p[key];
  return typeof v === "boolean" ? v : fallback;
}

export function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}
