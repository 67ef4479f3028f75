import { createContext, useContext, type CSSProperties } from "react";
import type { NowPlayingElement } from "../../schemas/now-playing-design";
import type { ColorContext } from "./colors";
import type { NowPlayingTrack } from "./track";
import { text } from "./track";

export type AudioLevelSource = { url: string; password: string; input?: string | null };

/** What every element of one render reads besides its own properties. */
export type RenderContext = ColorContext & {
  track: NowPlayingTrack;
  accent2: string;
  font: string;
  still: boolean;
  audio: AudioLevelSource | null;
};

export const RenderCtx = createContext<RenderContext | null>(null);

export function useRenderContext(): RenderContext {
  const ctx = useContext(RenderCtx);
  if (!ctx) throw new Error("element view outside NowPlayingCanvas");
  return ctx;
}

/** Whether the element shows for this track; `hidden` always wins. */
export function isElementVisible(el: Pick<NowPlayingElement, "hidden" | "when" | "type">, track: NowPlayingTrack): boolean {
  if (el.hidden === true) return false;
  const requester = text(track.requestedBy) !== "";
  switch (el.when) {
    case "playing":
      return !!track.isPlaying;
    case "paused":
      return !track.isPlaying;
    case "request":
      return requester;
  }
  switch (el.type) {
    case "requester":
      return requester;
    case "next":
      return text(track.next?.title) !== "";
    case "album":
      return text(track.album) !== "";
    default:
      return true;
  }
}

/** A view fills its element box; borders lie inside. */
export const fillBox: CSSProperties = { position: "absolute", inset: 0, boxSizing: "border-box" };
