// The sample tracks of the previews and the editor. Their progress runs on from the moment the
// page script loaded.
import type { NowPlayingTrack } from "./canvas";

const LOADED_AT = Date.now();

// A small album cover drawn here, so the sample needs nothing from outside.
const SAMPLE_ART =
  "data:image/svg+xml;utf8," +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="240" viewBox="0 0 240 240">' +
      '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#ff8b5e"/><stop offset="1" stop-color="#7c5cff"/></linearGradient></defs>' +
      '<rect width="240" height="240" fill="url(#g)"/><circle cx="120" cy="120" r="70" fill="none" stroke="#ffffff" stroke-opacity=".55" stroke-width="10"/>' +
      '<circle cx="120" cy="120" r="16" fill="#ffffff" fill-opacity=".8"/></svg>',
  );

export type SampleTrack = { id: "now" | "long" | "nocover" | "yt"; label: string; kind: "track"; track: NowPlayingTrack };

export const sampleTracks: SampleTrack[] = [
  {
    id: "now",
    label: "Normaal nummer",
    kind: "track",
    track: {
      isPlaying: true,
      title: "Midnight Drive",
      artist: "Neon Harbor",
      album: "City Lights",
      artworkUrl: SAMPLE_ART,
      durationMs: 243_000,
      progressMs: 97_000,
      source: "SPOTIFY",
      url: null,
      updatedAt: LOADED_AT,
      requestedBy: "lisa_speelt",
      next: { title: "Golden Hour", requestedBy: "bram_gaming" },
    },
  },
  {
    id: "long",
    label: "Lange titel",
    kind: "track",
    track: {
      isPlaying: true,
      title: "Een heel erg lang nummer met een titel die maar doorgaat (Extended Live Version 2024)",
      artist: "The Very Long Band Name Orchestra",
      album: "Marathon",
      artworkUrl: null,
      durationMs: 252_000,
      progressMs: 40_000,
      source: "SPOTIFY",
      url: null,
      updatedAt: LOADED_AT,
    },
  },
  {
    id: "nocover",
    label: "Handmatig, geen hoes",
    kind: "track",
    track: {
      isPlaying: true,
      title: "Live set — deel 2",
      artist: "DJ Koen",
      album: null,
      artworkUrl: null,
      durationMs: 0,
      progressMs: 0,
      source: "MANUAL",
      sourceLabel: "Handmatig",
      url: null,
      updatedAt: LOADED_AT,
    },
  },
  {
    id: "yt",
    label: "YouTube Music (desktop-app)",
    kind: "track",
    track: {
      isPlaying: true,
      title: "Zomeravond",
      artist: "De Kustlijn",
      album: "Strandpaviljoen",
      artworkUrl: null,
      durationMs: 200_000,
      progressMs: 62_000,
      source: "EXTERNAL",
      sourceLabel: "YouTube Music",
      url: null,
      updatedAt: LOADED_AT,
    },
  },
];

/** A viewer name for the chat previews. */
export const SAMPLE_VIEWER = "kijker_jonas";
