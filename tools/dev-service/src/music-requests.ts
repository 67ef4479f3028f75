// Spotify music requests and the Twitch channel-point reward that feeds them, per server, as the
// service keeps them. Settings and reward bodies are checked with the page's own schemas.
import { randomBytes } from "node:crypto";
import { ChannelPointRewardBody } from "../../../web/schemas/channel-point-rewards.ts";
import { MusicRequestSettings, MusicRequestsUpdate } from "../../../web/schemas/music-requests.ts";
import { matchGuildRoute, type Answer } from "./song-requests.ts";

type Route = "QUEUE" | "PLAYLIST" | "MANUAL";
export type Spotify = {
  connected: boolean;
  appBlocked: boolean;
  notRegistered: boolean;
  canControl: boolean;
  canPlaylist: boolean;
  product: "premium" | "free" | null;
};
export type QueueItem = { id: string; status: string; title?: unknown; artist?: unknown; [field: string]: unknown };
type Track = { trackId: string; title: string; artist: string; durationMs: number };
type Reward = ChannelPointRewardBody & { id: string };

export type GuildMusicRequests = {
  enabled: boolean;
  paused: boolean;
  settings: MusicRequestSettings;
  rewardId: string | null;
  /** The rewards made on Twitch, stored or not. */
  rewards: Map<string, Reward>;
  twitchConnected: boolean;
  spotify: Spotify;
  devices: Array<{ id: string; name: string; type: string; isActive: boolean }>;
  playlistUrl: string | null;
  queue: QueueItem[];
  /** What a Spotify link or a search finds beyond "artist - title". */
  tracks: Track[];
  nextId: number;
};
export type MusicRequestState = Map<string, GuildMusicRequests>;

function guildState(state: MusicRequestState, guildId: string): GuildMusicRequests {
  let g = state.get(guildId);
  if (!g) {
    g = {
      enabled: false,
      paused: false,
      settings: MusicRequestSettings.parse({}),
      rewardId: null,
      rewards: new Map(),
      twitchConnected: true,
      spotify: { connected: true, appBlocked: false, notRegistered: false, canControl: true, canPlaylist: true, product: "premium" },
      devices: [{ id: "dev-pc", name: "KUV-PC", type: "Computer", isActive: true }],
      playlistUrl: null,
      queue: [],
      tracks: [],
      nextId: 1,
    };
    state.set(guildId, g);
  }
  return g;
}

/** The route requests take now: the chosen mode where the account allows it, else the list. */
function routeOf(g: GuildMusicRequests): Route {
  const s = g.spotify;
  if (!s.connected || s.appBlocked || s.notRegistered) return "MANUAL";
  const queue = s.canControl && s.product === "premium";
  switch (g.settings.mode) {
    case "QUEUE":
      return queue ? "QUEUE" : "MANUAL";
    case "PLAYLIST":
      return s.canPlaylist ? "PLAYLIST" : "MANUAL";
    case "MANUAL":
      return "MANUAL";
    default:
      return queue ? "QUEUE" : s.canPlaylist ? "PLAYLIST" : "MANUAL";
  }
}

function view(g: GuildMusicRequests) {
  return {
    enabled: g.enabled,
    paused: g.paused,
    settings: g.settings,
    reward: (g.rewardId && g.rewards.get(g.rewardId)) || null,
    twitchConnected: g.twitchConnected,
    spotify: { ...g.spotify, route: routeOf(g) },
    devices: g.devices,
    playlistUrl: g.playlistUrl,
    queue: g.queue,
  };
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

/** Control: `{guildId: {enabled?, paused?, settings?, reward?, twitchConnected?, spotify?, devices?, playlistUrl?, queue?, tracks?}}`. */
export function mergeMusicRequests(state: MusicRequestState, given: unknown): void {
  if (!isObj(given)) return;
  for (const [guildId, part] of Object.entries(given)) {
    if (!isObj(part)) continue;
    const g = guildState(state, guildId);
    if (typeof part.enabled === "boolean") g.enabled = part.enabled;
    if (typeof part.paused === "boolean") g.paused = part.paused;
    if (typeof part.twitchConnected === "boolean") g.twitchConnected = part.twitchConnected;
    if ("settings" in part) g.settings = MusicRequestSettings.parse(part.settings ?? {});
    if (isObj(part.spotify)) g.spotify = { ...g.spotify, ...(part.spotify as Partial<Spotify>) };
    if (Array.isArray(part.devices)) g.devices = part.devices as GuildMusicRequests["devices"];
    if ("playlistUrl" in part) g.playlistUrl = (part.playlistUrl as string | null) ?? null;
    if (Array.isArray(part.queue)) g.queue = part.queue.map((q) => ({ ...(q as QueueItem) }));
    if (Array.isArray(part.tracks)) g.tracks = part.tracks as Track[];
    if ("reward" in part) {
      const reward = part.reward as Reward | null;
      if (reward) g.rewards.set(reward.id, reward);
      g.rewardId = reward?.id ?? null;
    }
  }
}

const invalid = (error: { flatten: () => unknown }): Answer => ({ status: 400, body: { error: error.flatten() } });
const refused = (status: number, error: string): Answer => ({ status, body: { error } });

function applyUpdate(g: GuildMusicRequests, body: unknown): Answer {
  const checked = MusicRequestsUpdate.safeParse(body);
  if (!checked.success) return invalid(checked.error);
  const { enabled, paused, rewardId, settings } = checked.data;
  if (settings) {
    const { commands, ...rest } = settings;
    const next = { ...g.settings, ...rest, commands: { ...g.settings.commands } };
    for (const [c, fields] of Object.entries(commands ?? {})) {
      const key = c as keyof MusicRequestSettings["commands"];
      next.commands[key] = { ...next.commands[key], ...fields };
    }
    g.settings = next;
  }
  if (enabled !== undefined) g.enabled = enabled;
  if (paused !== undefined) g.paused = paused;
  if (rewardId !== undefined) g.rewardId = rewardId;
  return { status: 200, body: view(g) };
}

const playing = (q: QueueItem) => q.status === "PLAYING";

function skip(g: GuildMusicRequests): Answer {
  g.queue = g.queue.filter((q) => !playing(q));
  const next = g.queue.find((q) => q.status !== "PENDING");
  if (next) next.status = "PLAYING";
  return { status: 200, body: g.queue };
}

function move(g: GuildMusicRequests, id: string, body: unknown): Answer {
  const dir = isObj(body) ? body.dir : undefined;
  if (dir !== -1 && dir !== 1) return refused(400, "dir: must be -1 or 1");
  const waiting = g.queue.filter((q) => !playing(q));
  const at = waiting.findIndex((q) => q.id === id);
  if (at < 0) return refused(404, "Unknown request");
  const to = at + dir;
  if (to >= 0 && to < waiting.length) [waiting[at], waiting[to]] = [waiting[to], waiting[at]];
  g.queue = [...g.queue.filter(playing), ...waiting];
  return { status: 200, body: g.queue };
}

const SPOTIFY_TRACK = /^https:\/\/open\.spotify\.com\/(?:intl-[a-z]+\/)?track\/([A-Za-z0-9]{22})/;

function add(g: GuildMusicRequests, body: unknown, requestedBy: string): Answer {
  const query = isObj(body) && typeof body.query === "string" ? body.query.trim() : "";
  if (!query || query.length > 500) return refused(400, "query: must be 1 to 500 characters");
  if (g.queue.filter((q) => !playing(q)).length >= g.settings.maxQueue) return refused(409, "The queue is full");
  let track: Track | undefined;
  const link = SPOTIFY_TRACK.exec(query);
  if (link) {
    track = g.tracks.find((t) => t.trackId === link[1]) ?? { trackId: link[1], title: `Track ${link[1].slice(0, 6)}`, artist: "Spotify", durationMs: 200_000 };
  } else {
    if (routeOf(g) === "MANUAL" || !g.settings.allowSearch) return refused(400, "Only Spotify links can be requested here");
    const known = g.tracks.find((t) => `${t.artist} - ${t.title}`.toLowerCase() === query.toLowerCase());
    const [artist, title] = query.split(/\s+-\s+/, 2);
    if (known) track = known;
    else if (artist && title) track = { trackId: randomBytes(16).toString("hex").slice(0, 22), title, artist, durationMs: 180_000 };
  }
  if (!track) return refused(404, `Nothing found for "${query}"`);
  const item: QueueItem = { id: `mr${g.nextId++}`, status: "QUEUED", ...track, artworkUrl: null, requestedBy, via: "DASHBOARD" };
  g.queue.push(item);
  return { status: 200, body: { queue: g.queue, track: { title: track.title, artist: track.artist } } };
}

function saveReward(g: GuildMusicRequests, id: string | null, body: unknown): Answer {
  if (!g.twitchConnected) return refused(409, "Twitch is not connected");
  if (id !== null && !g.rewards.has(id)) return refused(404, "Unknown reward");
  const checked = ChannelPointRewardBody.safeParse(body);
  if (!checked.success) return invalid(checked.error);
  const reward = { ...checked.data, id: id ?? `rw_${randomBytes(6).toString("hex")}` };
  g.rewards.set(reward.id, reward);
  return { status: id === null ? 201 : 200, body: reward };
}

type Run = (g: GuildMusicRequests, params: string[], body: unknown, user: string) => Answer;

const ROUTES: Array<{ method: string; pattern: RegExp; run: Run }> = [
  { method: "GET", pattern: /^music-requests$/, run: (g) => ({ status: 200, body: view(g) }) },
  { method: "PUT", pattern: /^music-requests$/, run: (g, _p, body) => applyUpdate(g, body) },
  { method: "GET", pattern: /^music-requests\/queue$/, run: (g) => ({ status: 200, body: g.queue }) },
  { method: "POST", pattern: /^music-requests\/skip$/, run: (g) => skip(g) },
  {
    method: "POST",
    pattern: /^music-requests\/clear$/,
    run: (g) => {
      g.queue = g.queue.filter(playing);
      return { status: 200, body: g.queue };
    },
  },
  { method: "POST", pattern: /^music-requests\/add$/, run: (g, _p, body, user) => add(g, body, user) },
  {
    method: "POST",
    pattern: /^music-requests\/playlist$/,
    run: (g) => {
      if (!g.spotify.connected || !g.spotify.canPlaylist) return refused(409, "Spotify does not allow playlists for this account");
      g.playlistUrl ??= `https://open.spotify.com/playlist/${randomBytes(11).toString("hex")}`;
      return { status: 200, body: { playlistUrl: g.playlistUrl } };
    },
  },
  { method: "POST", pattern: /^music-requests\/([^/]+)\/move$/, run: (g, [id], body) => move(g, id, body) },
  {
    method: "POST",
    pattern: /^music-requests\/([^/]+)\/(approve|remove)$/,
    run: (g, [id, action]) => {
      const entry = g.queue.find((q) => q.id === id);
      if (!entry) return refused(404, "Unknown request");
      if (action === "remove") g.queue = g.queue.filter((q) => q !== entry);
      else if (entry.status === "PENDING") entry.status = "QUEUED";
      return { status: 200, body: g.queue };
    },
  },
  { method: "POST", pattern: /^twitch-channel-point-rewards$/, run: (g, _p, body) => saveReward(g, null, body) },
  { method: "PATCH", pattern: /^twitch-channel-point-rewards\/([^/]+)$/, run: (g, [id], body) => saveReward(g, id, body) },
];

/** The route under /guilds/{g}/ that this module answers, or null when it is not one of ours. */
export function musicRequestRoute(method: string, path: string) {
  const hit = matchGuildRoute(ROUTES, method, path);
  if (!hit) return null;
  const { route, guildId, params } = hit;
  return {
    guildId,
    run: (state: MusicRequestState, body: unknown, user: string) => route.run(guildState(state, guildId), params, body, user),
  };
}
