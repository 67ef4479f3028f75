// The now-playing widget's places: the overlays that hold it (the one overlay store of the
// song requests), adding it to one, the standalone link's token and the test songs.
import { randomBytes } from "node:crypto";
import { NewOverlayWidget, NowPlayingTest } from "../../../web/schemas/now-playing-obs.ts";
import { WidgetType } from "../../../web/schemas/song-requests.ts";
import { guildState as nowPlayingOf, type NowPlayingState } from "./now-playing.ts";
import { matchGuildRoute, guildState as songRequestsOf, type Answer, type Overlay, type SongRequestState } from "./song-requests.ts";

export type NowPlayingObsStores = { songRequests: SongRequestState; nowPlaying: NowPlayingState };

let nextWidgetId = 1;

const isNowPlaying = (w: { type: string }) => w.type === WidgetType.enum.NOW_PLAYING;

/** An overlay as the now-playing page lists it: its size as stored, its now-playing widgets only. */
function listed(o: Overlay) {
  return {
    id: o.id,
    name: o.name,
    width: o.width,
    height: o.height,
    open: o.open === true,
    widgets: o.widgets.filter(isNowPlaying).map(({ x, y, width, height }) => ({ x, y, width, height })),
  };
}

const ROUTES: Array<{ method: string; pattern: RegExp; run: (stores: NowPlayingObsStores, guildId: string, params: string[], body: unknown) => Answer }> = [
  {
    method: "GET",
    pattern: /^now-playing\/overlays$/,
    run: (s, g) => ({ status: 200, body: songRequestsOf(s.songRequests, g).overlays.map(listed) }),
  },
  {
    method: "POST",
    pattern: /^overlays\/([^/]+)\/widgets$/,
    run: (s, g, [id], body) => {
      const overlay = songRequestsOf(s.songRequests, g).overlays.find((o) => o.id === id);
      if (!overlay) return { status: 404, body: { error: "Unknown overlay" } };
      const checked = NewOverlayWidget.safeParse(body);
      if (!checked.success) return { status: 400, body: { error: checked.error.flatten() } };
      const widget = { id: `w${nextWidgetId++}`, ...checked.data };
      overlay.widgets.push(widget);
      return { status: 201, body: widget };
    },
  },
  {
    method: "POST",
    pattern: /^now-playing\/widget-token$/,
    run: (s, g) => {
      // The link carries the token, so a new one is all it takes for the old link to stop working.
      const widgetToken = `wt_${randomBytes(18).toString("base64url")}`;
      nowPlayingOf(s.nowPlaying, g).config.widgetToken = widgetToken;
      return { status: 200, body: { widgetToken } };
    },
  },
  {
    method: "POST",
    pattern: /^now-playing\/test$/,
    run: (_s, _g, _p, body) => {
      const checked = NowPlayingTest.safeParse(body);
      if (!checked.success) return { status: 400, body: { error: checked.error.flatten() } };
      return { status: 200, body: { ok: true } };
    },
  },
];

/** The route under /guilds/{g}/ that this module answers, or null when it is not one of ours. */
export function nowPlayingObsRoute(method: string, path: string) {
  const hit = matchGuildRoute(ROUTES, method, path);
  if (!hit) return null;
  const { route, guildId, params } = hit;
  return { guildId, run: (stores: NowPlayingObsStores, body: unknown) => route.run(stores, guildId, params, body) };
}
