// The tabs of the now-playing page and what the page hands to each.
import type { ComponentType } from "react";
import type { NowPlayingConfig, NowPlayingConfigUpdate } from "../../schemas/now-playing-config";
import type { NowPlayingDesign } from "../../schemas/now-playing-design";
import type { HistoryEntry, OverlayWithWidget, Preview, Stats } from "./data";

export type FlashTone = "good" | "bad";

export type NowPlayingTabProps = {
  guildId: string;
  config: NowPlayingConfig;
  patch: (change: NowPlayingConfigUpdate, delayMs?: number) => void;
  flash: (text: string, tone?: FlashTone) => void;
  preview: Preview | null;
  spotify: unknown;
  /** Why the last read of the Spotify connection failed; undefined when it did not. */
  spotifyFailed: unknown;
  reloadSpotify: () => void;
  setSpotify: (spotify: unknown) => void;
  /** Takes the manual track from the service again. */
  reload: () => void;
  designs: unknown[];
  /** Takes the list or, for a change of the list as it then is, a function of it. */
  setDesigns: (designs: unknown[] | ((current: unknown[]) => unknown[])) => void;
  channels: unknown[];
  /** Null until the list has arrived. */
  overlays: OverlayWithWidget[] | null;
  /** The last read of the overlays failed. */
  overlaysFailed: boolean;
  reloadOverlays: () => void;
  /** Takes fields the service changed elsewhere (a new widget token) into the config, without saving them. */
  takeConfig: (fields: Partial<NowPlayingConfig>) => void;
  action: (path: string, body?: unknown, successText?: string) => Promise<void>;
  history: HistoryEntry[];
  /** Why the last read of the history failed (null: an answer that could not be read); undefined when it did not. */
  historyFailed: unknown;
  reloadHistory: () => void;
  stats: Stats;
  clearHistory: () => void;
  /** Switches to another tab, as its button in the tab bar does. */
  openTab: (id: TabId) => void;
  /** Puts a design on stream at once; the one it replaced can be brought back with `onUndo`. */
  apply: (design: NowPlayingDesign) => void;
  undoLayout: NowPlayingDesign | null;
  onUndo: () => void;
};

export type TabId = "overview" | "sources" | "editor" | "designs" | "behavior" | "chat" | "requests" | "obs";

export const TAB_LABELS: Array<[TabId, string]> = [
  ["overview", "Overzicht"],
  ["sources", "Bronnen"],
  ["editor", "Editor"],
  ["designs", "Ontwerpen"],
  ["behavior", "Gedrag"],
  ["chat", "Chat-commando's"],
  ["requests", "Verzoeken"],
  ["obs", "OBS & overlays"],
];

export type TabViews = Partial<Record<TabId, ComponentType<NowPlayingTabProps>>>;

/** The tab a URL fragment names, or the overview. */
export function tabOfFragment(hash: string): TabId {
  const id = hash.replace(/^#/, "");
  return TAB_LABELS.some(([t]) => t === id) ? (id as TabId) : "overview";
}
