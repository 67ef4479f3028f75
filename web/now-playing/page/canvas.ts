// The one place the page takes the design renderer from. Until the renderer lands this is a
// stand-in with the renderer's properties that draws the track as plain text in the scaled box.
import { createElement, type CSSProperties, type ReactNode } from "react";
import type { NowPlayingDesign } from "../../schemas/now-playing-design";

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

export type AudioLevelSource = { url: string; password: string; input: string | null };

export function liveProgressMs(track: NowPlayingTrack | null | undefined, now: number = Date.now()): number {
  const progress = Number.isFinite(track?.progressMs) ? Math.max(0, track!.progressMs) : 0;
  const duration = Number.isFinite(track?.durationMs) ? Math.max(0, track!.durationMs) : 0;
  if (!track?.isPlaying || duration <= 0) return progress;
  const at = typeof track.updatedAt === "number" ? track.updatedAt : Date.parse(track.updatedAt);
  const since = now - at;
  return Math.min(duration, progress + (Number.isFinite(since) ? Math.max(0, since) : 0));
}

export function NowPlayingCanvas(props: {
  layout: NowPlayingDesign;
  track: NowPlayingTrack;
  boxWidth?: number;
  boxHeight?: number;
  audio?: AudioLevelSource | null;
  enterKey?: unknown;
  still?: boolean;
  children?: ReactNode;
  className?: string;
  style?: CSSProperties;
}) {
  const { w, h } = props.layout.canvas;
  const scales = [props.boxWidth ? props.boxWidth / w : null, props.boxHeight ? props.boxHeight / h : null].filter((s): s is number => s !== null);
  const scale = scales.length ? Math.min(...scales) : 1;
  return createElement(
    "div",
    { className: props.className, style: { ...props.style, width: w * scale, height: h * scale, overflow: "hidden", position: "relative" } },
    createElement(
      "div",
      { style: { width: w, height: h, transform: `scale(${scale})`, transformOrigin: "0 0", background: "#0a0d16d9", color: "white", padding: 16, fontFamily: props.layout.font } },
      createElement("div", { "data-np-el": "title", style: { fontSize: 24, fontWeight: 800 } }, props.track.title),
      createElement("div", { "data-np-el": "artist", style: { fontSize: 15 } }, props.track.artist),
    ),
  );
}
