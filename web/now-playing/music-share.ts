// The music-share sender: while sharing is on, reads what plays on this computer through the
// native command `media_now_playing` every few seconds and forwards it to one server's external
// now-playing path. One sender per page; the studio layout starts and stops its ticks.
import { apiFetch, failureText } from "../shell/api";
import { invoke, type NativeArgs } from "../shell/bridge";
import { getSessionToken, readStorage, writeStorage } from "../shell/config";
import {
  ARTWORK_DATA_PATTERN,
  ExternalNowPlayingPush,
  MAX_ARTWORK_DATA,
  MAX_PLAYER,
  MAX_TEXT,
  MAX_TRACK_MS,
  type ExternalNowPlayingPushInput,
} from "../schemas/external-now-playing";

export const MUSIC_SHARE_KEY = "kuv.musicShare";
export const MUSIC_SHARE_POLL_MS = 3_000;
export const MUSIC_SHARE_REPOST_MS = 6_000;
/** Tries with an art answer equal to the art last accepted that are refused. */
const SAME_ART_REFUSED_TRIES = 3;
const ART_GIVE_UP_TRIES = 6;

/** The answer of `media_now_playing` for one player. */
export type NowPlaying = {
  app: string;
  player: string;
  title: string;
  artist: string;
  album: string;
  playing: boolean;
  durationMs: number;
  progressMs: number;
  artworkData: string | null;
};

export type MusicShareSettings = {
  enabled: boolean;
  guildId: string | null;
  allPlayers: boolean;
};

export type MusicShareStatus = {
  media: NowPlaying | null;
  error: string | null;
};

export const STOP_RECORD = { playing: false, title: "" } as const;

const DEFAULT_SETTINGS: MusicShareSettings = { enabled: false, guildId: null, allPlayers: true };

export type MusicShareDeps = {
  invoke: (cmd: "media_now_playing", args: NativeArgs<"media_now_playing">) => Promise<unknown>;
  apiFetch: (path: string, options: { method: string; body: string }) => Promise<unknown>;
  getSessionToken: () => string | null;
  readStorage: (key: string) => string | null;
  writeStorage: (key: string, value: string) => void;
  now: () => number;
};

/** The record's app, title and artist joined with "|"; empty without a record. */
export function trackKey(record: NowPlaying | null): string {
  return record ? `${record.app}|${record.title}|${record.artist}` : "";
}

// A text the service would refuse for its length is cut rather than dropping the whole post:
// the service keeps the first `max` characters of what it would have stored.
function fitText(text: string, max: number): string {
  const trimmed = text.trim();
  if (trimmed.length <= max) return text;
  let cut = trimmed.slice(0, max);
  if (/[\uD800-\uDBFF]$/.test(cut)) cut = cut.slice(0, -1);
  return cut;
}

function fitTime(ms: number): number {
  if (!Number.isFinite(ms) || ms < 0) return 0;
  return Math.min(MAX_TRACK_MS, Math.floor(ms));
}

/** Art the service takes: a small enough data URL of an image kind it knows. */
function sendableArt(art: unknown): string | null {
  return typeof art === "string" && art.length <= MAX_ARTWORK_DATA && ARTWORK_DATA_PATTERN.test(art) ? art : null;
}

/** The push for a record, keys in the service's order; `artworkData` only when given. */
export function trackPost(record: NowPlaying, artworkData?: string): ExternalNowPlayingPushInput {
  const post: ExternalNowPlayingPushInput = {
    playing: record.playing,
    title: fitText(record.title, MAX_TEXT),
    artist: fitText(record.artist, MAX_TEXT),
    album: record.album === "" ? null : fitText(record.album, MAX_TEXT),
    durationMs: fitTime(record.durationMs),
    progressMs: fitTime(record.progressMs),
    player: fitText(record.player, MAX_PLAYER),
  };
  if (artworkData !== undefined) post.artworkData = artworkData;
  return post;
}

function readRecord(answer: unknown): NowPlaying | null {
  if (answer === null || answer === undefined) return null;
  const r = answer as Partial<NowPlaying>;
  if (
    typeof answer !== "object" ||
    typeof r.app !== "string" ||
    typeof r.title !== "string" ||
    typeof r.artist !== "string" ||
    typeof r.playing !== "boolean"
  ) {
    throw new Error("media_now_playing gave an answer that could not be read");
  }
  return {
    app: r.app,
    player: typeof r.player === "string" ? r.player : "",
    title: r.title,
    artist: r.artist,
    album: typeof r.album === "string" ? r.album : "",
    playing: r.playing,
    durationMs: typeof r.durationMs === "number" ? r.durationMs : 0,
    progressMs: typeof r.progressMs === "number" ? r.progressMs : 0,
    artworkData: typeof r.artworkData === "string" ? r.artworkData : null,
  };
}

// Shown on the (Dutch) now-playing page.
function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return failureText(error, "Versturen mislukt");
  return String(error);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function createMusicShare(overrides: Partial<MusicShareDeps> = {}) {
  const deps: MusicShareDeps = {
    invoke: (cmd, args) => invoke(cmd, args),
    apiFetch: (path, options) => apiFetch(path, options),
    getSessionToken,
    readStorage,
    writeStorage,
    now: () => Date.now(),
    ...overrides,
  };

  const state = {
    lastTrackKey: "",
    lastPlaying: false,
    lastPostAt: 0,
    lastGuildId: null as string | null,
    tickRunning: false,
    artTrackKey: "",
    lastArtwork: null as string | null,
    artTries: 0,
  };
  let status: MusicShareStatus = { media: null, error: null };
  let cache: { text: string | null; value: MusicShareSettings } | null = null;
  const listeners = new Set<() => void>();

  function notify(): void {
    for (const listener of [...listeners]) {
      try {
        listener();
      } catch {
        // One broken listener must not stop the sender or the others.
      }
    }
  }

  function loadMusicShareSettings(): MusicShareSettings {
    const text = deps.readStorage(MUSIC_SHARE_KEY);
    if (cache && cache.text === text) return cache.value;
    if (text === null) {
      cache = { text, value: { ...DEFAULT_SETTINGS } };
      return cache.value;
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = undefined;
    }
    // Text that is no settings object keeps what was in force until the text changes again.
    const value = isObject(parsed) ? ({ ...DEFAULT_SETTINGS, ...parsed } as MusicShareSettings) : (cache?.value ?? { ...DEFAULT_SETTINGS });
    cache = { text, value };
    return value;
  }

  function saveMusicShareSettings(change: Partial<MusicShareSettings>): void {
    const merged: MusicShareSettings = { ...loadMusicShareSettings() };
    if (change.enabled !== undefined) merged.enabled = change.enabled;
    if (change.guildId !== undefined) merged.guildId = change.guildId;
    if (change.allPlayers !== undefined) merged.allPlayers = change.allPlayers;
    try {
      deps.writeStorage(MUSIC_SHARE_KEY, JSON.stringify(merged));
    } catch {
      // Full or disabled storage: see below.
    }
    // Keyed by what storage holds now: after a failed write the change still holds for this
    // page until the stored text changes.
    cache = { text: deps.readStorage(MUSIC_SHARE_KEY), value: merged };
    notify();
    void runMusicShareTick();
  }

  function musicShareStatus(): MusicShareStatus {
    return status;
  }

  function subscribeMusicShare(listener: () => void): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  }

  async function postExternalNowPlaying(guildId: string, body: ExternalNowPlayingPushInput): Promise<void> {
    const checked = ExternalNowPlayingPush.safeParse(body);
    if (!checked.success) {
      const { formErrors, fieldErrors } = checked.error.flatten();
      const lines = [...formErrors, ...Object.entries(fieldErrors).map(([field, m]) => `${field}: ${(m ?? []).join(", ")}`)];
      throw new Error(lines.join("; "));
    }
    await deps.apiFetch(`/guilds/${encodeURIComponent(guildId)}/now-playing/external`, {
      method: "POST",
      body: JSON.stringify(body),
    });
    state.lastPostAt = deps.now();
    state.lastGuildId = guildId;
  }

  async function postStopQuietly(guildId: string): Promise<void> {
    try {
      await postExternalNowPlaying(guildId, STOP_RECORD);
    } catch {
      // A stop record to a server we are leaving is not retried.
    }
  }

  function shown(record: NowPlaying, key: string): NowPlaying {
    return { ...record, artworkData: state.artTrackKey === key ? state.lastArtwork : null };
  }

  async function tick(): Promise<void> {
    const settings = loadMusicShareSettings();
    const guildId = typeof settings.guildId === "string" && settings.guildId !== "" ? settings.guildId : null;

    if (settings.enabled !== true || guildId === null || !deps.getSessionToken()) {
      if (state.lastGuildId) await postStopQuietly(state.lastGuildId);
      state.lastGuildId = null;
      state.lastTrackKey = "";
      state.artTrackKey = "";
      status = { media: null, error: null };
      return;
    }

    if (state.lastGuildId && state.lastGuildId !== guildId) {
      await postStopQuietly(state.lastGuildId);
      state.lastGuildId = null;
      state.lastTrackKey = "";
      state.artTrackKey = "";
    }

    const onlySpotify = settings.allPlayers === false;
    try {
      const record = readRecord(await deps.invoke("media_now_playing", { onlySpotify, withArt: false }));
      const key = trackKey(record);
      const needArt = record !== null && state.artTrackKey !== key;

      if (
        key === state.lastTrackKey &&
        (record?.playing ?? false) === state.lastPlaying &&
        !needArt &&
        deps.now() - state.lastPostAt < MUSIC_SHARE_REPOST_MS
      ) {
        status = { media: record ? shown(record, key) : null, error: status.error };
        return;
      }

      if (record === null) {
        if (state.lastTrackKey !== "") await postExternalNowPlaying(guildId, STOP_RECORD);
        state.lastTrackKey = "";
        state.lastPlaying = false;
        status = { media: null, error: null };
        return;
      }

      if (key !== state.lastTrackKey) state.artTries = 0;

      let art: string | undefined;
      if (needArt) {
        const withArt = readRecord(await deps.invoke("media_now_playing", { onlySpotify, withArt: true }));
        const candidate = sendableArt(withArt?.artworkData);
        state.artTries += 1;
        if (candidate !== null && (candidate !== state.lastArtwork || state.artTries > SAME_ART_REFUSED_TRIES)) {
          art = candidate;
          state.artTrackKey = key;
          state.lastArtwork = candidate;
        } else if (state.artTries >= ART_GIVE_UP_TRIES) {
          state.artTrackKey = key;
          state.lastArtwork = null;
        }
      }

      await postExternalNowPlaying(guildId, trackPost(record, art));
      state.lastTrackKey = key;
      state.lastPlaying = record.playing;
      status = { media: shown(record, key), error: null };
    } catch (error) {
      status = { media: status.media, error: errorText(error) };
    }
  }

  /** One tick; a tick while another runs returns at once. Never rejects. */
  async function runMusicShareTick(): Promise<void> {
    if (state.tickRunning) return;
    state.tickRunning = true;
    try {
      await tick();
    } catch (error) {
      status = { media: status.media, error: errorText(error) };
    } finally {
      state.tickRunning = false;
      notify();
    }
  }

  /** Ticks now and every MUSIC_SHARE_POLL_MS; the returned function stops the timer. */
  function startMusicShare(): () => void {
    void runMusicShareTick();
    const timer = setInterval(() => void runMusicShareTick(), MUSIC_SHARE_POLL_MS);
    return () => clearInterval(timer);
  }

  return {
    loadMusicShareSettings,
    saveMusicShareSettings,
    musicShareStatus,
    subscribeMusicShare,
    startMusicShare,
    postExternalNowPlaying,
    runMusicShareTick,
  };
}

export type MusicShare = ReturnType<typeof createMusicShare>;

const sender = createMusicShare();

export const loadMusicShareSettings = sender.loadMusicShareSettings;
export const saveMusicShareSettings = sender.saveMusicShareSettings;
export const musicShareStatus = sender.musicShareStatus;
export const subscribeMusicShare = sender.subscribeMusicShare;
export const postExternalNowPlaying = sender.postExternalNowPlaying;
export const runMusicShareTick = sender.runMusicShareTick;

export function startMusicShare(): () => void {
  return sender.startMusicShare();
}
