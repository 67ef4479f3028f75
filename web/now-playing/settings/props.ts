// What the now-playing page hands to its settings tabs.
import type { NowPlayingConfig, NowPlayingConfigUpdate } from "../../schemas/now-playing-config";

export type FlashTone = "good" | "bad";

export type SettingsTabProps = {
  guildId: string;
  config: NowPlayingConfig;
  /** Shows the change at once and saves it after `delayMs` (0: at once). */
  patch: (change: NowPlayingConfigUpdate, delayMs?: number) => void;
  flash: (text: string, tone?: FlashTone) => void;
};

/** The part of the page's preview the sources tab reads. */
export type SourcesPreview = {
  sources: { spotify: { live: boolean }; external: { live: boolean; player: string | null } };
};

export type SourcesTabProps = SettingsTabProps & {
  preview: SourcesPreview | null;
  /** The answer of GET /spotify as the page holds it; null until it has arrived. */
  spotify: unknown;
  setSpotify: (spotify: unknown) => void;
  /** Takes the manual track from the service again. */
  reload: () => void;
};

export type BehaviourTabProps = SettingsTabProps & { channels: unknown[] };

/** The message of a failed call, or the fixed text. */
export const failureText = (error: unknown, fallback: string): string => (error instanceof Error && error.message) || fallback;
