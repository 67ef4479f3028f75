// The chat answer of the current-song command, as the bot would write it for a track.
import type { NowPlayingConfig } from "../../schemas/now-playing-config";
import { fillSongTemplate, formatTrackTime } from "../../schemas/song-text";
import { defaultSongRequestPlatforms } from "../../schemas/song-requests";
import { liveProgressMs, type NowPlayingTrack } from "./canvas";
import { SAMPLE_VIEWER } from "./samples";

// Shown for {link} when the track has no address of its own.
const SPOTIFY_LINK_PLACEHOLDER = "https://open.spotify.com/track/…";
const BAR_STROKES = 16;

export function chatPlatformsOf(config: NowPlayingConfig) {
  return config.chatPlatforms ?? defaultSongRequestPlatforms;
}

export function chatReply(config: NowPlayingConfig, track: NowPlayingTrack, now = Date.now()): string {
  return fillSongTemplate(config.replyTemplate, {
    title: track.title,
    artist: track.artist,
    album: track.album ?? "",
    link: config.linkMode === "NONE" ? "" : track.url || SPOTIFY_LINK_PLACEHOLDER,
    progress: formatTrackTime(liveProgressMs(track, now)),
    duration: formatTrackTime(track.durationMs),
    requester: track.requestedBy ?? "",
    user: SAMPLE_VIEWER,
  });
}

/** Discord's text progress bar: "1:37 ━━━━━━●────────── 4:03". */
export function discordProgressBar(track: NowPlayingTrack, now = Date.now()): string {
  const elapsed = liveProgressMs(track, now);
  const fraction = track.durationMs > 0 ? Math.min(1, elapsed / track.durationMs) : 0;
  const done = Math.round(fraction * BAR_STROKES);
  return `${formatTrackTime(elapsed)} ${"━".repeat(done)}●${"─".repeat(BAR_STROKES - done)} ${formatTrackTime(track.durationMs)}`;
}
