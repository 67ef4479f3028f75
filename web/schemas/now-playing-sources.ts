// The Spotify connection, the link lookup and the manual track of the now-playing settings.
// The service checks the same rules; the page reads the connection leniently.
import { z } from "zod";
import { MAX_TEXT, MAX_URL } from "./external-now-playing";

export const spotifyErrorCodes = ["denied", "invalid_client", "redirect", "no_premium", "other_account", "unknown"] as const;
export type SpotifyErrorCode = (typeof spotifyErrorCodes)[number];

/** A Spotify app's Client ID: 32 hexadecimal digits. */
export const SPOTIFY_CLIENT_ID = /^[0-9a-f]{32}$/i;

export const isSpotifyClientId = (text: string): boolean => SPOTIFY_CLIENT_ID.test(text.trim());

/** Body of POST /guilds/{g}/spotify/own-app. */
export const SpotifyOwnAppRequest = z.object({
  clientId: z.string().trim().regex(SPOTIFY_CLIENT_ID, "moet een Client ID van 32 tekens (0-9, a-f) zijn"),
  client: z.literal("desktop"),
});
export type SpotifyOwnAppRequest = z.output<typeof SpotifyOwnAppRequest>;

/** Only web addresses: these end up as image sources and links that open in the browser. */
export const isWebAddress = (text: string): boolean => {
  try {
    const url = new URL(text);
    return url.protocol === "https:" || url.protocol === "http:";
  } catch {
    return false;
  }
};

const webAddress = z.string().trim().max(MAX_URL).refine(isWebAddress, "moet een http(s)-link zijn");
const text = z.string().trim().max(MAX_TEXT);

/** Body of POST /guilds/{g}/now-playing/manual that sets the track; an empty object clears it. */
export const ManualTrack = z
  .object({
    title: text.min(1, "mag niet leeg zijn"),
    artist: text.default(""),
    album: text.nullable().default(null),
    artworkUrl: webAddress.nullable().default(null),
    link: webAddress.nullable().default(null),
  })
  .strict();
export type ManualTrack = z.output<typeof ManualTrack>;

export const isManualClear = (body: unknown): boolean =>
  typeof body === "object" && body !== null && !Array.isArray(body) && Object.keys(body).length === 0;

/** The query of GET /guilds/{g}/now-playing/lookup. */
export const TrackLookupQuery = z.object({ url: webAddress });

/** The answer of a lookup; every field may be missing. */
export const TrackLookup = z.object({
  title: z.string().nullish(),
  artist: z.string().nullish(),
  album: z.string().nullish(),
  artworkUrl: z.string().nullish(),
});
export type TrackLookup = z.output<typeof TrackLookup>;

export type SpotifyConnection = {
  connected: boolean;
  ownApp: boolean;
  clientIdHint: string | null;
  spotifyDisplayName: string | null;
  profileImageUrl: string | null;
  connectedAt: string | null;
  appBlocked: boolean;
  lastError: SpotifyErrorCode | null;
  redirectUri: string | null;
};

const str = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

/** The connection of a GET /guilds/{g}/spotify answer; null when the answer is no object. */
export function readSpotifyConnection(answer: unknown): SpotifyConnection | null {
  if (!answer || typeof answer !== "object" || Array.isArray(answer)) return null;
  const a = answer as Record<string, unknown>;
  const lastError = str(a.lastError);
  return {
    connected: a.connected === true,
    ownApp: a.ownApp === true,
    clientIdHint: str(a.clientIdHint),
    spotifyDisplayName: str(a.spotifyDisplayName),
    profileImageUrl: str(a.profileImageUrl),
    connectedAt: typeof a.connectedAt === "number" ? new Date(a.connectedAt).toISOString() : str(a.connectedAt),
    appBlocked: a.appBlocked === true,
    // A code the page does not know is still a failed connection.
    lastError: lastError === null ? null : (spotifyErrorCodes as readonly string[]).includes(lastError) ? (lastError as SpotifyErrorCode) : "unknown",
    redirectUri: str(a.redirectUri),
  };
}
