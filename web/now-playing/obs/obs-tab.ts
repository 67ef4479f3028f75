// The arithmetic and texts of the OBS tab, apart from React so they can be checked on their own.
import { failureText } from "../../shell/api";
import type { ObsAudioStatus } from "../obs-audio";
import type { OverlayWithWidget } from "../page/data";

export const DEFAULT_OBS_URL = "ws://127.0.0.1:4455";
export const BROWSER_SOURCE_NAME = "KUV Bot · Now Playing";
export const TOKEN_DOTS = "••••••••";
export const STATUS_REFRESH_MS = 1500;

export const STATUS_LABELS: Record<ObsAudioStatus, { text: string; tone: "good" | "neutral" | "warning" | "bad" }> = {
  off: { text: "niet verbonden", tone: "neutral" },
  connecting: { text: "verbinden…", tone: "neutral" },
  live: { text: "verbonden — soundwave reageert op OBS", tone: "good" },
  auth: { text: "wachtwoord klopt niet", tone: "bad" },
  unreachable: { text: "OBS niet bereikbaar", tone: "warning" },
};

type Size = { width: number; height: number };

const positive = (n: number) => Number.isFinite(n) && n > 0;

// What an overlay or a design without a usable size is taken to be: a full-HD scene, the first
// built-in design.
const FALLBACK_OVERLAY: Size = { width: 1920, height: 1080 };
const FALLBACK_CANVAS = { w: 560, h: 160 };

/** The design's canvas as a size that can be placed; a stored canvas without one gets the first design's. */
export function canvasSize(canvas: { w: number; h: number } | undefined): { w: number; h: number } {
  return canvas && positive(canvas.w) && positive(canvas.h) ? { w: canvas.w, h: canvas.h } : FALLBACK_CANVAS;
}

export function overlaySize(overlay: Size): Size {
  return positive(overlay.width) && positive(overlay.height) ? { width: overlay.width, height: overlay.height } : FALLBACK_OVERLAY;
}

/** Where the widget lands on an overlay: bottom left, at most 40 % of the overlay's width, never enlarged. */
export function widgetPlacement(overlay: Size, canvas: { w: number; h: number } | undefined) {
  const { w, h } = canvasSize(canvas);
  const o = overlaySize(overlay);
  const s = Math.min(1, (o.width * 0.4) / w);
  return {
    type: "NOW_PLAYING" as const,
    name: "Now Playing",
    x: 40,
    y: Math.round(o.height - h * s - 40),
    width: Math.round(w * s),
    height: Math.round(h * s),
    zIndex: 50,
    enabled: true,
    settings: {},
  };
}

/** The widget's own browser-source address on the dashboard. */
export function standaloneLink(dashboardUrl: string, guildId: string, token: string): string {
  return `${dashboardUrl.replace(/\/$/, "")}/overlay/${encodeURIComponent(guildId)}/now-playing?token=${encodeURIComponent(token)}`;
}

/** The link as the field shows it: everything but the token. */
export function shownLink(dashboardUrl: string, guildId: string): string {
  return standaloneLink(dashboardUrl, guildId, "").concat(TOKEN_DOTS);
}

/** The inputs to listen to: the configured one first, even when OBS no longer reports it, then OBS's, each once. */
export function inputChoices(configured: string | null, reported: string[]): string[] {
  return [...new Set([...(configured ? [configured] : []), ...reported])];
}

export const holdsWidget = (o: OverlayWithWidget) => o.widgets.length > 0;

/** The overlays to add the widget to: those without it first. */
export function overlaysForAdding(overlays: OverlayWithWidget[]): OverlayWithWidget[] {
  return [...overlays.filter((o) => !holdsWidget(o)), ...overlays.filter(holdsWidget)];
}

export function widgetSummary(o: OverlayWithWidget): string {
  return o.widgets.map((w) => `${w.width} × ${w.height} px op ${w.x}, ${w.y}`).join(" · ");
}

/** The line to show for a failed call: its own message, else the given text. */
export const errorText = failureText;
