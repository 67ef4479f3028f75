// What the now-playing page reads from the service. Every reader is lenient: a field that is
// missing or of the wrong type keeps the value the page had before, so an odd answer never
// breaks the page.
import { NowPlayingConfig } from "../../schemas/now-playing-config";
import type { NowPlayingTrack } from "./canvas";

export type Preview = {
  track: NowPlayingTrack | null;
  sources: {
    spotify: { connected: boolean; live: boolean; product: string | null; appBlocked: boolean; notRegistered: boolean };
    external: { live: boolean; player: string | null };
  };
};

export type HistoryEntry = {
  id: string;
  playedAt: string;
  title: string;
  artist: string;
  album: string;
  source: string;
  requestedBy: string;
  url: string;
};

export type Stats = { plays: number | null; requested: number | null; commandCount: number | null; topArtist: string | null };

export type OverlayWithWidget = {
  id: string;
  name: string;
  width: number;
  height: number;
  open: boolean;
  widgets: Array<{ x: number; y: number; width: number; height: number }>;
};

export const SOURCE_LABELS: Record<string, string> = { SPOTIFY: "Spotify", EXTERNAL: "KUV Bot desktop-app", MANUAL: "Handmatig" };

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const num = (v: unknown, fallback: number): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const bool = (v: unknown, fallback: boolean): boolean => (typeof v === "boolean" ? v : fallback);
const optStr = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

export const DEFAULT_CONFIG: NowPlayingConfig = NowPlayingConfig.parse({});

const CONFIG_FIELDS = NowPlayingConfig.shape;

/**
 * The config of an answer laid over the one the page holds: each field the answer carries and
 * the schema accepts is taken, any other keeps its value. Null when the answer is no object.
 */
export function readConfig(answer: unknown, previous: NowPlayingConfig = DEFAULT_CONFIG): NowPlayingConfig | null {
  if (!isObj(answer)) return null;
  const next: Obj = { ...previous };
  for (const [key, schema] of Object.entries(CONFIG_FIELDS)) {
    if (key === "obsWsPassword" || !(key in answer)) continue;
    const read = schema.safeParse(answer[key]);
    if (read.success) next[key] = read.data;
  }
  delete next.obsWsPassword;
  return next as NowPlayingConfig;
}

export function readTrack(value: unknown): NowPlayingTrack | null | undefined {
  if (value === null) return null;
  if (!isObj(value) || typeof value.title !== "string") return undefined;
  const next = isObj(value.next) ? { title: optStr(value.next.title), requestedBy: optStr(value.next.requestedBy) } : null;
  return {
    isPlaying: value.isPlaying === true,
    title: value.title,
    artist: str(value.artist),
    album: optStr(value.album),
    artworkUrl: optStr(value.artworkUrl),
    durationMs: Math.max(0, num(value.durationMs, 0)),
    progressMs: Math.max(0, num(value.progressMs, 0)),
    source: str(value.source),
    url: optStr(value.url),
    updatedAt: typeof value.updatedAt === "number" || typeof value.updatedAt === "string" ? value.updatedAt : Date.now(),
    sourceLabel: optStr(value.sourceLabel),
    requestedBy: optStr(value.requestedBy),
    next: next?.title ? next : null,
  };
}

export const NO_PREVIEW: Preview = {
  track: null,
  sources: {
    spotify: { connected: false, live: false, product: null, appBlocked: false, notRegistered: false },
    external: { live: false, player: null },
  },
};

/** The preview of an answer over the previous one; null when the answer is no object. */
export function readPreview(answer: unknown, previous: Preview = NO_PREVIEW): Preview | null {
  if (!isObj(answer)) return null;
  const track = "track" in answer ? readTrack(answer.track) : undefined;
  const sources = isObj(answer.sources) ? answer.sources : {};
  const s = isObj(sources.spotify) ? sources.spotify : {};
  const e = isObj(sources.external) ? sources.external : {};
  const ps = previous.sources.spotify;
  const pe = previous.sources.external;
  return {
    track: track === undefined ? previous.track : track,
    sources: {
      spotify: {
        connected: bool(s.connected, ps.connected),
        live: bool(s.live, ps.live),
        product: typeof s.product === "string" || s.product === null ? (s.product as string | null) : ps.product,
        appBlocked: bool(s.appBlocked, ps.appBlocked),
        notRegistered: bool(s.notRegistered, ps.notRegistered),
      },
      external: {
        live: bool(e.live, pe.live),
        player: typeof e.player === "string" || e.player === null ? (e.player as string | null) : pe.player,
      },
    },
  };
}

/** The entries of a history answer, newest first as the service gives them; null when it is no list. */
export function readHistory(answer: unknown): HistoryEntry[] | null {
  if (!Array.isArray(answer)) return null;
  return answer.flatMap((item, i): HistoryEntry[] => {
    if (!isObj(item) || typeof item.title !== "string") return [];
    return [
      {
        id: typeof item.id === "string" || typeof item.id === "number" ? String(item.id) : `#${i}`,
        playedAt: str(item.playedAt),
        title: item.title,
        artist: str(item.artist),
        album: str(item.album),
        source: str(item.source),
        requestedBy: str(item.requestedBy),
        url: str(item.url),
      },
    ];
  });
}

export const NO_STATS: Stats = { plays: null, requested: null, commandCount: null, topArtist: null };

export function readStats(answer: unknown, previous: Stats = NO_STATS): Stats | null {
  if (!isObj(answer)) return null;
  const count = (v: unknown, p: number | null) => (typeof v === "number" && Number.isFinite(v) ? v : v === null ? null : p);
  return {
    plays: count(answer.plays, previous.plays),
    requested: count(answer.requested, previous.requested),
    commandCount: count(answer.commandCount, previous.commandCount),
    topArtist: typeof answer.topArtist === "string" || answer.topArtist === null ? (answer.topArtist as string | null) : previous.topArtist,
  };
}

export function readOverlays(answer: unknown): OverlayWithWidget[] | null {
  if (!Array.isArray(answer)) return null;
  return answer.flatMap((o): OverlayWithWidget[] => {
    if (!isObj(o) || (typeof o.id !== "string" && typeof o.id !== "number")) return [];
    const widgets = Array.isArray(o.widgets) ? o.widgets.filter(isObj) : [];
    return [
      {
        id: String(o.id),
        name: str(o.name),
        width: num(o.width, 1920),
        height: num(o.height, 1080),
        open: o.open === true,
        widgets: widgets.map((w) => ({ x: num(w.x, 0), y: num(w.y, 0), width: num(w.width, 0), height: num(w.height, 0) })),
      },
    ];
  });
}

/** A list answer as it is (saved designs, channels), or null when it is no list. */
export const readList = (answer: unknown): unknown[] | null => (Array.isArray(answer) ? answer : null);

/** The label a track shows for its source: its own label, else the source's. */
export function sourceLabel(track: Pick<NowPlayingTrack, "source" | "sourceLabel">): string {
  return track.sourceLabel || SOURCE_LABELS[track.source] || track.source;
}

/** A link a page may open: only web addresses, never script or data URLs. */
export const isWebLink = (url: string | null | undefined): url is string => typeof url === "string" && /^https?:/i.test(url);
