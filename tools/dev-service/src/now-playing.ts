// The now-playing feature per server, as the service keeps it: the settings, the track on stream
// (from the program's external pushes unless a test sets one), the played-songs history, the
// counters and the lists the page reads.
import { NowPlayingConfig, NowPlayingConfigUpdate } from "../../../web/schemas/now-playing-config.ts";
import type { ExternalNowPlayingPush } from "../../../web/schemas/external-now-playing.ts";
import { NowPlayingDesignCreate } from "../../../web/schemas/now-playing-designs.ts";
import { findGuildRoute } from "./guild-route.ts";
import type { Answer } from "./song-requests.ts";

export type HistoryEntry = {
  id: string;
  playedAt: string;
  title: string;
  artist: string;
  album: string | null;
  source: string;
  requestedBy: string | null;
  url: string | null;
  [field: string]: unknown;
};

export type GuildNowPlaying = {
  config: Record<string, unknown>;
  /** Write-only: kept here, never answered. */
  obsPassword: string;
  /** A track set through the control API; undefined = the one the pushes give. */
  track: unknown;
  pushed: Record<string, unknown> | null;
  pushedArt: string | null;
  history: HistoryEntry[];
  commandCount: number;
  spotifySource: Record<string, unknown>;
  channels: unknown[];
  designs: unknown[];
  popups: number;
};
export type NowPlayingState = Map<string, GuildNowPlaying>;

const TWELVE_HOURS_MS = 12 * 3600_000;
let nextHistoryId = 1;
let nextDesignId = 1;

export function guildState(state: NowPlayingState, guildId: string): GuildNowPlaying {
  let g = state.get(guildId);
  if (!g) {
    g = {
      config: { ...NowPlayingConfig.parse({}), widgetToken: `wt_${guildId.slice(-6)}` },
      obsPassword: "",
      track: undefined,
      pushed: null,
      pushedArt: null,
      history: [],
      commandCount: 0,
      spotifySource: { connected: false, live: false, product: null, appBlocked: false, notRegistered: false },
      channels: [
        { id: "300000000000000001", name: "algemeen", type: 0, position: 0, parentId: null, isThread: false },
        { id: "300000000000000002", name: "now-playing", type: 0, position: 1, parentId: null, isThread: false },
      ],
      designs: [],
      popups: 0,
    };
    state.set(guildId, g);
  }
  return g;
}

/** The settings as answered: the password never, only whether one is set. */
function shownConfig(g: GuildNowPlaying) {
  const { obsWsPassword: _p, ...config } = g.config;
  return { ...config, hasObsPassword: g.obsPassword !== "" };
}

/** The settings record of a server, for the paths of now-playing-sources.ts that set its manual track. */
export const nowPlayingSettings = (state: NowPlayingState, guildId: string): Record<string, unknown> => guildState(state, guildId).config;

/** Control: `{guildId: {config?, track?, history?, commandCount?, spotifySource?, channels?, designs?}}`; overlays are the song-request ones. */
export function mergeNowPlaying(state: NowPlayingState, given: unknown): void {
  if (!given || typeof given !== "object") return;
  for (const [guildId, part] of Object.entries(given as Record<string, Record<string, unknown>>)) {
    const g = guildState(state, guildId);
    if (part.config && typeof part.config === "object") g.config = { ...g.config, ...(part.config as object) };
    if ("track" in part) g.track = part.track;
    if (Array.isArray(part.history)) g.history = part.history.map((h) => ({ ...(h as HistoryEntry) }));
    if (typeof part.commandCount === "number") g.commandCount = part.commandCount;
    if (part.spotifySource && typeof part.spotifySource === "object") g.spotifySource = { ...g.spotifySource, ...(part.spotifySource as object) };
    for (const list of ["channels", "designs"] as const) if (Array.isArray(part[list])) g[list] = [...(part[list] as unknown[])];
  }
}

/** A push from the program (already checked): the track on stream, and the history on a new track. */
export function takeExternalPush(state: NowPlayingState, guildId: string, push: ExternalNowPlayingPush): void {
  const g = guildState(state, guildId);
  const stopped = push.title === "";
  const before = g.pushed;
  const sameTrack = before !== null && before.title === push.title && before.artist === push.artist;
  if (!sameTrack) g.pushedArt = null;
  if (push.artworkData) g.pushedArt = push.artworkData;
  g.pushed = stopped ? null : { ...push, at: new Date().toISOString() };
  if (!stopped && !sameTrack) {
    g.history.unshift({
      id: `h${nextHistoryId++}`,
      playedAt: new Date().toISOString(),
      title: push.title,
      artist: push.artist,
      album: push.album ?? null,
      source: "EXTERNAL",
      requestedBy: null,
      url: push.url ?? null,
    });
  }
}

function previewOf(g: GuildNowPlaying) {
  const p = g.pushed;
  const pushedTrack = p && {
    isPlaying: p.playing === true,
    title: p.title,
    artist: p.artist,
    album: p.album ?? null,
    artworkUrl: g.pushedArt ?? p.artworkUrl ?? null,
    durationMs: p.durationMs,
    progressMs: p.progressMs,
    source: "EXTERNAL",
    url: p.url ?? null,
    updatedAt: p.at,
  };
  return {
    track: g.track !== undefined ? g.track : pushedTrack,
    sources: {
      spotify: g.spotifySource,
      external: { live: p?.playing === true, player: typeof p?.player === "string" && p.player !== "" ? p.player : null },
    },
  };
}

function statsOf(g: GuildNowPlaying) {
  const since = Date.now() - TWELVE_HOURS_MS;
  const recent = g.history.filter((h) => Date.parse(h.playedAt) >= since);
  const byArtist = new Map<string, number>();
  for (const h of recent) if (h.artist) byArtist.set(h.artist, (byArtist.get(h.artist) ?? 0) + 1);
  let topArtist: string | null = null;
  for (const [artist, n] of byArtist) if (topArtist === null || n > byArtist.get(topArtist)!) topArtist = artist;
  return { plays: recent.length, requested: recent.filter((h) => h.requestedBy).length, commandCount: g.commandCount, topArtist };
}

type Route = {
  method: string;
  pattern: RegExp;
  run: (g: GuildNowPlaying, body: unknown, query: Record<string, string>, match: RegExpExecArray) => Answer;
};

const ROUTES: Route[] = [
  { method: "GET", pattern: /^now-playing-config$/, run: (g) => ({ status: 200, body: shownConfig(g) }) },
  {
    method: "PUT",
    pattern: /^now-playing-config$/,
    run: (g, body) => {
      const checked = NowPlayingConfigUpdate.safeParse(body);
      if (!checked.success) return { status: 400, body: { error: checked.error.flatten() } };
      const { obsWsPassword, ...change } = checked.data;
      for (const [key, value] of Object.entries(change)) if (value !== undefined) g.config[key] = value;
      if (obsWsPassword !== undefined) g.obsPassword = obsWsPassword;
      return { status: 200, body: shownConfig(g) };
    },
  },
  { method: "GET", pattern: /^now-playing\/preview$/, run: (g) => ({ status: 200, body: previewOf(g) }) },
  {
    method: "GET",
    pattern: /^now-playing\/history$/,
    run: (g, _b, query) => {
      const limit = Math.max(1, Math.min(500, Number(query.limit) || 50));
      return { status: 200, body: g.history.slice(0, limit) };
    },
  },
  {
    method: "DELETE",
    pattern: /^now-playing\/history$/,
    run: (g) => {
      g.history = [];
      return { status: 204 };
    },
  },
  { method: "GET", pattern: /^now-playing\/stats$/, run: (g) => ({ status: 200, body: statsOf(g) }) },
  {
    method: "POST",
    pattern: /^now-playing\/popup$/,
    run: (g) => {
      g.popups++;
      return { status: 200, body: { ok: true } };
    },
  },
  { method: "GET", pattern: /^now-playing-designs$/, run: (g) => ({ status: 200, body: g.designs }) },
  {
    method: "POST",
    pattern: /^now-playing-designs$/,
    run: (g, body) => {
      const checked = NowPlayingDesignCreate.safeParse(body);
      if (!checked.success) return { status: 400, body: { error: checked.error.flatten() } };
      const saved = { id: `d${nextDesignId++}`, ...checked.data, createdAt: new Date().toISOString() };
      g.designs.unshift(saved);
      return { status: 201, body: saved };
    },
  },
  {
    method: "DELETE",
    pattern: /^now-playing-designs\/([^/]+)$/,
    run: (g, _b, _q, match) => {
      const id = decodeURIComponent(match[1]);
      const i = g.designs.findIndex((d) => typeof d === "object" && d !== null && String((d as { id?: unknown }).id) === id);
      if (i < 0) return { status: 404, body: { error: "Unknown design" } };
      g.designs.splice(i, 1);
      return { status: 204 };
    },
  },
  { method: "GET", pattern: /^channels$/, run: (g) => ({ status: 200, body: g.channels }) },
];

/** The route under /guilds/{g}/ that this module answers, or null when it is not one of ours. */
export function nowPlayingRoute(method: string, path: string) {
  const found = findGuildRoute(ROUTES, method, path);
  if (!found) return null;
  const { guildId, route } = found;
  return {
    guildId,
    run: (state: NowPlayingState, body: unknown, query: Record<string, string>) =>
      route.run(guildState(state, guildId), body, query, route.pattern.exec(path.replace(/^\/guilds\/[^/]+\//, ""))!),
  };
}
