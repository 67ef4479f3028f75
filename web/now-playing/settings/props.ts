// What the now-playing page hands to its settings tabs.
import { failureText as shellFailureText } from "../../shell/api";
import type { NowPlayingTabProps } from "../page/tabs";

export type SettingsTabProps = Pick<NowPlayingTabProps, "guildId" | "config" | "patch" | "flash">;
export type SourcesTabProps = SettingsTabProps & Pick<NowPlayingTabProps, "preview" | "spotify" | "spotifyFailed" | "reloadSpotify" | "setSpotify" | "reload">;
export type BehaviourTabProps = SettingsTabProps & Pick<NowPlayingTabProps, "channels">;

/** The message of a failed call, or the fixed text. */
export const failureText = shellFailureText;
