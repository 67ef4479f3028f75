// Song requests and the overlays they can be fed to, per server, as the service keeps them.
import { SongRequestConfig, SongRequestStatus } from "../../../web/schemas/song-requests.ts";

export type SongRequest = {
  id: string;
  status: string;
  title?: string | null;
  url?: string;
  requestedBy?: string;
  [field: string]: unknown;
};
export type OverlayWidget = { id: string; type: string; name?: string | null; [field: string]: unknown };
export type Overlay = { id: string; name: string; widgets: OverlayWidget[]; [field: string]: unknown };
export type GuildSongRequests = {
  config: Record<string, unknown>;
  requests: SongRequest[];
  overlays: Overlay[];
};
export type SongRequestState = Map<string, GuildSongRequests>;
export type Answer = { status: number; body?: unknown };

export const DEFAULT_SONG_REQUEST_CONFIG: SongRequestConfig = {
  enabled: false,
  commandName: "!sr",
  maxQueueLength: 20,
  subOnlyMode: false,
  requireModApproval: false,
  overlayWidgetId: null,
};

function guildState(state: SongRequestState, guildId: string): GuildSongRequests {
  let g = state.get(guildId);
  if (!g) {
    g = { config: { ...DEFAULT_SONG_REQUEST_CONFIG }, requests: [], overlays: [] };
    state.set(guildId, g);
  }
  return g;
}

/** Control: `{guildId: {config?, requests?, overlays?}}`, each part replaced as given. */
export function mergeSongRequests(state: SongRequestState, given: unknown): void {
  if (!given || typeof given !== "object") return;
  for (const [guildId, part] of Object.entries(given as Record<string, Partial<GuildSongRequests>>)) {
    const g = guildState(state, guildId);
    if (part.config && typeof part.config === "object") g.config = { ...part.config };
    if (Array.isArray(part.requests)) g.requests = part.requests.map((r) => ({ ...r }));
    if (Array.isArray(part.overlays)) g.overlays = part.overlays.map((o) => ({ ...o, widgets: [...(o.widgets ?? [])] }));
  }
}

// What each action does to an entry; playing one ends the one that played before.
const ACTIONS: Record<string, SongRequestStatus> = {
  approve: "APPROVED",
  play: "PLAYING",
  reject: "REJECTED",
  skip: "SKIPPED",
};

const ROUTES: Array<{
  method: string;
  pattern: RegExp;
  run: (g: GuildSongRequests, params: string[], body: unknown) => Answer;
}> = [
  { method: "GET", pattern: /^song-requests-config$/, run: (g) => ({ status: 200, body: g.config }) },
  {
    method: "PUT",
    pattern: /^song-requests-config$/,
    run: (g, _p, body) => {
      const checked = SongRequestConfig.safeParse(body);
      if (!checked.success) return { status: 400, body: { error: checked.error.flatten() } };
      g.config = { ...g.config, ...checked.data };
      return { status: 200, body: g.config };
    },
  },
  { method: "GET", pattern: /^song-requests$/, run: (g) => ({ status: 200, body: g.requests }) },
  {
    method: "POST",
    pattern: /^song-requests\/([^/]+)\/([^/]+)$/,
    run: (g, [id, action]) => {
      const entry = g.requests.find((r) => r.id === id);
      if (!entry) return { status: 404, body: { error: "Unknown song request" } };
      const status = ACTIONS[action];
      if (!status) return { status: 400, body: { error: `Unknown action ${action}` } };
      if (status === "PLAYING") for (const r of g.requests) if (r.status === "PLAYING") r.status = "PLAYED";
      entry.status = status;
      return { status: 200, body: entry };
    },
  },
  {
    method: "DELETE",
    pattern: /^song-requests\/([^/]+)$/,
    run: (g, [id]) => {
      const at = g.requests.findIndex((r) => r.id === id);
      if (at < 0) return { status: 404, body: { error: "Unknown song request" } };
      g.requests.splice(at, 1);
      return { status: 204 };
    },
  },
  {
    method: "GET",
    pattern: /^overlays$/,
    run: (g) => ({ status: 200, body: g.overlays.map(({ widgets: _w, ...overlay }) => overlay) }),
  },
  {
    method: "GET",
    pattern: /^overlays\/([^/]+)\/widgets$/,
    run: (g, [id]) => {
      const overlay = g.overlays.find((o) => o.id === id);
      return overlay ? { status: 200, body: overlay.widgets } : { status: 404, body: { error: "Unknown overlay" } };
    },
  },
];

/** The first of `routes` that answers this method and path under /guilds/{g}/, with the server and the path's parameters. */
export function matchGuildRoute<R extends { method: string; pattern: RegExp }>(routes: R[], method: string, path: string) {
  const m = /^\/guilds\/([^/]+)\/(.+)$/.exec(path);
  if (!m) return null;
  for (const route of routes) {
    if (route.method !== method) continue;
    const hit = route.pattern.exec(m[2]);
    if (hit) return { route, guildId: decodeURIComponent(m[1]), params: hit.slice(1).map(decodeURIComponent) };
  }
  return null;
}

/** The route under /guilds/{g}/ that this module answers, or null when it is not one of ours. */
export function songRequestRoute(method: string, path: string) {
  const hit = matchGuildRoute(ROUTES, method, path);
  if (!hit) return null;
  const { route, guildId, params } = hit;
  return { guildId, run: (state: SongRequestState, body: unknown) => route.run(guildState(state, guildId), params, body) };
}
