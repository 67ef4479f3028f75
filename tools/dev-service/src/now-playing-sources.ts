// The Spotify connection, link lookups and the manual track per server, as the service keeps them
// (the manual track in the server's now-playing settings, as `manualOverride` and `manualSetAt`).
// Nothing here talks to Spotify: an own-app call answers the authorisation address the service
// would build, and a test finishes (or fails) the connection through the control API.
import { randomBytes } from "node:crypto";
import {
  isManualClear,
  ManualTrack,
  SpotifyOwnAppRequest,
  spotifyErrorCodes,
  TrackLookupQuery,
  type SpotifyConnection,
  type SpotifyErrorCode,
  type TrackLookup,
} from "../../../web/schemas/now-playing-sources.ts";
import { findGuildRoute } from "./guild-route.ts";
import type { Answer } from "./song-requests.ts";

const SPOTIFY_AUTHORIZE = "https://accounts.spotify.com/authorize";
const SCOPES = "user-read-currently-playing user-read-playback-state user-modify-playback-state";

/** The connection as kept; the redirect URI is the service's own and is added to answers. */
type StoredConnection = Omit<SpotifyConnection, "redirectUri">;

export type GuildSources = {
  spotify: StoredConnection;
  /** The own-app call waiting for the browser to come back. */
  pending: { clientId: string; state: string } | null;
  /** What a lookup of a link answers; other links are not found. */
  lookups: Record<string, unknown>;
};
export type SourcesState = Map<string, GuildSources>;

const DISCONNECTED: StoredConnection = {
  connected: false,
  ownApp: false,
  clientIdHint: null,
  spotifyDisplayName: null,
  profileImageUrl: null,
  connectedAt: null,
  appBlocked: false,
  lastError: null,
};

function guildState(state: SourcesState, guildId: string): GuildSources {
  let g = state.get(guildId);
  if (!g) {
    g = { spotify: { ...DISCONNECTED }, pending: null, lookups: {} };
    state.set(guildId, g);
  }
  return g;
}

/** Control: `{guildId: {spotify?, lookups?}}`; the connection is merged, the lookups replaced. */
export function mergeSources(state: SourcesState, given: unknown): void {
  if (!given || typeof given !== "object") return;
  for (const [guildId, part] of Object.entries(given as Record<string, Record<string, unknown>>)) {
    const g = guildState(state, guildId);
    if (part.spotify && typeof part.spotify === "object") g.spotify = { ...g.spotify, ...(part.spotify as object) };
    if (part.lookups && typeof part.lookups === "object") g.lookups = { ...(part.lookups as object) };
  }
}

/**
 * Control: the browser came back from Spotify for the waiting own-app call, with "connected" or
 * one of the connection errors. Answers the link the service sends the browser on to.
 */
export function finishSpotify(state: SourcesState, body: Record<string, unknown> | undefined): Answer {
  const guildId = typeof body?.guildId === "string" ? body.guildId : "";
  const result = body?.result;
  const g = guildState(state, guildId);
  if (!g.pending) return { status: 409, body: { error: "No Spotify connection is waiting" } };
  if (result === "connected") {
    g.spotify = {
      ...g.spotify,
      connected: true,
      ownApp: true,
      clientIdHint: g.pending.clientId.slice(-4),
      spotifyDisplayName: typeof body?.displayName === "string" ? body.displayName : "Dev Streamer",
      profileImageUrl: typeof body?.profileImageUrl === "string" ? body.profileImageUrl : null,
      connectedAt: new Date().toISOString(),
      appBlocked: body?.appBlocked === true,
      lastError: null,
    };
  } else if ((spotifyErrorCodes as readonly unknown[]).includes(result)) {
    g.spotify = { ...g.spotify, lastError: result as SpotifyErrorCode };
  } else {
    return { status: 400, body: { error: `result must be "connected" or one of ${spotifyErrorCodes.join(", ")}` } };
  }
  g.pending = null;
  return { status: 200, body: { link: `vedozi://spotify-callback?connected=${result === "connected" ? 1 : 0}` } };
}

/** What a route needs beside the server's own state: where the service is, and the server's now-playing settings. */
export type SourcesContext = { serviceUrl: string; settings: Record<string, unknown> };
type Run = (g: GuildSources, body: unknown, query: Record<string, string>, at: SourcesContext & { redirectUri: string }) => Answer;

const invalid = (error: { flatten: () => unknown }): Answer => ({ status: 400, body: { error: error.flatten() } });

const ROUTES: Array<{ method: string; pattern: RegExp; run: Run }> = [
  { method: "GET", pattern: /^spotify$/, run: (g, _b, _q, { redirectUri }) => ({ status: 200, body: { ...g.spotify, redirectUri } }) },
  {
    method: "DELETE",
    pattern: /^spotify$/,
    run: (g) => {
      g.spotify = { ...DISCONNECTED };
      g.pending = null;
      return { status: 204 };
    },
  },
  {
    method: "POST",
    pattern: /^spotify\/own-app$/,
    run: (g, body, _q, { redirectUri }) => {
      const checked = SpotifyOwnAppRequest.safeParse(body);
      if (!checked.success) return invalid(checked.error);
      g.pending = { clientId: checked.data.clientId, state: randomBytes(12).toString("base64url") };
      const url = new URL(SPOTIFY_AUTHORIZE);
      url.search = new URLSearchParams({
        client_id: checked.data.clientId,
        response_type: "code",
        redirect_uri: redirectUri,
        scope: SCOPES,
        state: g.pending.state,
      }).toString();
      return { status: 200, body: { url: url.href } };
    },
  },
  {
    method: "GET",
    pattern: /^now-playing\/lookup$/,
    run: (g, _b, query) => {
      const checked = TrackLookupQuery.safeParse(query);
      if (!checked.success) return invalid(checked.error);
      const found = g.lookups[checked.data.url] as TrackLookup | undefined;
      return found ? { status: 200, body: found } : { status: 404, body: { error: "Geen nummer gevonden voor deze link" } };
    },
  },
  {
    method: "POST",
    pattern: /^now-playing\/manual$/,
    run: (_g, body, _q, { settings }) => {
      if (isManualClear(body)) {
        settings.manualOverride = null;
        settings.manualSetAt = null;
      } else {
        const checked = ManualTrack.safeParse(body);
        if (!checked.success) return invalid(checked.error);
        settings.manualOverride = checked.data;
        settings.manualSetAt = new Date().toISOString();
      }
      return { status: 200, body: { manualOverride: settings.manualOverride, manualSetAt: settings.manualSetAt } };
    },
  },
];

/** The route under /guilds/{g}/ that this module answers, or null when it is not one of ours. */
export function sourcesRoute(method: string, path: string) {
  const found = findGuildRoute(ROUTES, method, path);
  if (!found) return null;
  const { guildId, route } = found;
  return {
    guildId,
    run: (state: SourcesState, body: unknown, query: Record<string, string>, at: SourcesContext) =>
      route.run(guildState(state, guildId), body, query, { ...at, redirectUri: `${at.serviceUrl}/spotify/callback` }),
  };
}
