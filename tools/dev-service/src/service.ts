import { randomBytes } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { AccessToken } from "livekit-server-sdk";
import { ExternalNowPlayingPush } from "../../../web/schemas/external-now-playing.ts";
import { mergeNowPlaying, nowPlayingRoute, nowPlayingSettings, takeExternalPush, type NowPlayingState } from "./now-playing.ts";
import { nowPlayingObsRoute } from "./now-playing-obs.ts";
import { mergeSongRequests, songRequestRoute, type SongRequestState } from "./song-requests.ts";
import { finishSpotify, mergeSources, sourcesRoute, type SourcesState } from "./now-playing-sources.ts";
import { mergeMusicRequests, musicRequestRoute, type MusicRequestState } from "./music-requests.ts";
import { PLAYER_PREFIX } from "../../../web/schemas/capture-sessions.ts";
import { CaptureStudio, initialStudio } from "./capture-studio.ts";
import { isMultipart, mediaFile, readUploadForm, storeUpload, type MediaState, type UploadForm } from "./media-upload.ts";

export type SessionUser = {
  discordId: string;
  username: string;
  avatarUrl: string | null;
  staffRole: "OWNER" | "ADMIN" | "SUPPORT" | null;
  language: string | null;
};
export type Guild = { id: string; name: string; icon: string | null; botIn: boolean };
export type CaptureSession = {
  name: string;
  guildName: string;
  guildIconUrl: string | null;
  consentVersion: string;
  room: string;
  /** The organisers closed it: the invite answers an error like an unknown one. */
  closed?: boolean;
};
/**
 * How the double misbehaves on one method and path: answer `status` (with `body` or `raw`); `hang`
 * never answers; `reset` drops the connection; `hold` waits for `/_control/release` and `delayMs`
 * waits that long, then either answers `status` or, without one, goes on as usual.
 */
export type Failure = {
  method: string;
  path: string;
  status?: number;
  body?: unknown;
  raw?: string;
  times?: number;
  hang?: boolean;
  reset?: boolean;
  hold?: boolean;
  delayMs?: number;
};
type Held = { method: string; path: string; release: () => void };
export type LoggedRequest = {
  method: string;
  path: string;
  query: Record<string, string>;
  authorization: string | null;
  origin: string | null;
  body: unknown;
  at: number;
};

export type ServiceOptions = {
  port?: number;
  host?: string;
  origins?: string[];
  livekit?: { url: string; apiKey: string; apiSecret: string } | null;
};

export const DEFAULT_ORIGINS = ["kuv://localhost", "http://localhost:1420"];
export const DEV_TOKEN = "dev-token";
const MAX_BODY = 1 << 20;

function initialState() {
  const user: SessionUser = {
    discordId: "100000000000000001",
    username: "Dev Streamer",
    avatarUrl: null,
    staffRole: null,
    language: "en",
  };
  return {
    user,
    tokens: new Map<string, SessionUser>([[DEV_TOKEN, user]]),
    guilds: [
      { id: "200000000000000001", name: "KUV Test Server", icon: null, botIn: true },
      { id: "200000000000000002", name: "Second Server", icon: null, botIn: false },
    ] as Guild[],
    games: [
      ["steamapps/common/kuvtestgame/", "KUV Test Game"],
      ["minecraft", "Minecraft"],
    ] as Array<[string, string]>,
    captureSessions: new Map<string, CaptureSession>([
      [
        "TEST1",
        {
          name: "Test Cup",
          guildName: "KUV Test Server",
          guildIconUrl: null,
          consentVersion: "2024-01",
          room: "capture-TEST1",
        },
      ],
    ]),
    feed: null as unknown,
    joins: [] as Array<{ code: string; body: unknown; identity: string }>,
    studio: initialStudio(),
    /** The last external now-playing push per server, as it arrived. */
    nowPlaying: new Map<string, unknown>(),
    nowPlayingPushes: [] as Array<{ guildId: string; body: unknown; at: number }>,
    songRequests: new Map() as SongRequestState,
    musicRequests: new Map() as MusicRequestState,
    nowPlayingGuilds: new Map() as NowPlayingState,
    nowPlayingSources: new Map() as SourcesState,
    media: new Map() as MediaState,
    requests: [] as LoggedRequest[],
    failures: [] as Failure[],
  };
}

export type State = ReturnType<typeof initialState>;

class HttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

function send(res: ServerResponse, status: number, body?: unknown): void {
  if (body === undefined) {
    res.writeHead(status);
    res.end();
    return;
  }
  const text = JSON.stringify(body);
  res.writeHead(status, { "Content-Type": "application/json; charset=utf-8" });
  res.end(text);
}

async function readBody(req: IncomingMessage): Promise<unknown> {
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > MAX_BODY) throw new HttpError(413, "Body too large");
    chunks.push(chunk as Buffer);
  }
  const text = Buffer.concat(chunks).toString("utf8");
  if (!text.trim()) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    throw new HttpError(400, "Body is not JSON");
  }
}

/** What the request log keeps of an upload: the fields and the file's name, type and size. */
const summary = (form: UploadForm | null) => (form ? { ...form.fields, file: form.file } : { tooLarge: true });

function bearer(req: IncomingMessage): string | null {
  const h = req.headers.authorization;
  if (!h || !h.startsWith("Bearer ")) return null;
  return h.slice("Bearer ".length);
}

function newToken(): string {
  return `kuv_${randomBytes(18).toString("base64url")}`;
}

export class DevService {
  state: State = initialState();
  readonly server: Server;
  private readonly origins: Set<string>;
  private readonly livekit: ServiceOptions["livekit"];
  private readonly studio: CaptureStudio;
  /** Requests a failure keeps without an answer: dropped on reset and close. */
  private readonly hung = new Set<ServerResponse>();
  private held: Held[] = [];

  constructor(private readonly options: ServiceOptions = {}) {
    this.origins = new Set([...DEFAULT_ORIGINS, ...(options.origins ?? [])]);
    this.livekit = options.livekit ?? null;
    this.studio = new CaptureStudio({
      studio: () => this.state.studio,
      guildName: (id) => this.state.guilds.find((g) => g.id === id)?.name ?? null,
      putInvite: (code, invite) => {
        const known = this.state.captureSessions.get(code);
        this.state.captureSessions.set(code, { guildIconUrl: null, consentVersion: "2024-01", ...known, ...invite });
      },
      livekit: this.livekit,
    });
    this.server = createServer((req, res) => {
      this.handle(req, res).catch((error: unknown) => {
        if (error instanceof HttpError) send(res, error.status, { error: error.message });
        else {
          console.error(error);
          if (!res.headersSent) send(res, 500, { error: "Internal error" });
        }
      });
    });
  }

  listen(): Promise<string> {
    return new Promise((resolve) => {
      this.server.listen(this.options.port ?? 0, this.options.host ?? "127.0.0.1", () => {
        const { address, port } = this.server.address() as AddressInfo;
        resolve(`http://${address}:${port}`);
      });
    });
  }

  close(): Promise<void> {
    this.dropWaiting();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  private dropWaiting(): void {
    for (const res of this.hung) res.destroy();
    this.hung.clear();
    this.held = [];
  }

  private cors(req: IncomingMessage, res: ServerResponse): void {
    const origin = req.headers.origin;
    res.setHeader("Vary", "Origin");
    if (origin && this.origins.has(origin)) {
      res.setHeader("Access-Control-Allow-Origin", origin);
      res.setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type");
      res.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
      res.setHeader("Access-Control-Max-Age", "600");
    }
  }

  private user(req: IncomingMessage): SessionUser {
    const token = bearer(req);
    const user = token ? this.state.tokens.get(token) : undefined;
    if (!user) throw new HttpError(401, "Not signed in");
    return user;
  }

  private async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    this.cors(req, res);
    const url = new URL(req.url ?? "/", "http://double.invalid");
    const method = (req.method ?? "GET").toUpperCase();
    if (method === "OPTIONS") return send(res, 204);
    const path = url.pathname;
    const query = Object.fromEntries(url.searchParams);

    if (path.startsWith("/_control/")) return this.control(method, path, req, res);

    const upload: UploadForm | null | undefined = method === "POST" && isMultipart(req) ? await readUploadForm(req) : undefined;
    const body = method === "GET" || method === "HEAD" ? undefined : upload !== undefined ? summary(upload) : await readBody(req);
    this.state.requests.push({
      method,
      path,
      query,
      authorization: req.headers.authorization ?? null,
      origin: req.headers.origin ?? null,
      body,
      at: Date.now(),
    });

    const failure = this.state.failures.find((f) => f.method === method && f.path === path);
    if (failure) {
      if (failure.times !== undefined && --failure.times <= 0) {
        this.state.failures.splice(this.state.failures.indexOf(failure), 1);
      }
      if (failure.reset) {
        req.socket.destroy();
        return;
      }
      if (failure.hang || failure.hold || failure.delayMs) {
        this.hung.add(res);
        res.once("close", () => this.hung.delete(res));
        if (failure.hang) return;
        await new Promise<void>((release) => {
          if (failure.hold) this.held.push({ method, path, release });
          else setTimeout(release, failure.delayMs);
        });
        this.hung.delete(res);
        if (res.destroyed) return;
      }
      if (failure.status !== undefined && failure.raw !== undefined) {
        res.writeHead(failure.status, { "Content-Type": "text/html" });
        res.end(failure.raw);
        return;
      }
      if (failure.status !== undefined) return send(res, failure.status, failure.body);
    }

    if (method === "GET" && path === "/health") return send(res, 200, { ok: true });

    if (method === "GET" && path === "/auth/discord") {
      if (query.client !== "desktop") throw new HttpError(400, "Only the desktop sign-in is served here");
      const token = newToken();
      this.state.tokens.set(token, this.state.user);
      // Like an OAuth service, it hands the caller's state back unchanged beside the token.
      const state = query.state ? `&state=${encodeURIComponent(query.state)}` : "";
      res.writeHead(302, { Location: `vedozi://auth-callback?token=${encodeURIComponent(token)}${state}` });
      res.end();
      return;
    }

    const media = method === "GET" ? mediaFile(this.state.media, path) : null;
    if (media) {
      // Served like a CDN would: no sign-in, and never run as a page of the service's origin.
      res.writeHead(200, { "Content-Type": media.type, "X-Content-Type-Options": "nosniff", "Content-Security-Policy": "default-src 'none'; style-src 'unsafe-inline'" });
      res.end(media.bytes);
      return;
    }

    const mediaUpload = /^\/guilds\/([^/]+)\/overlays\/media\/upload$/.exec(path);
    if (mediaUpload && method === "POST") {
      this.user(req);
      const guildId = decodeURIComponent(mediaUpload[1]);
      if (!this.state.guilds.some((g) => g.id === guildId)) throw new HttpError(404, "Unknown server");
      if (!isMultipart(req)) throw new HttpError(400, "Upload must be a multipart form");
      const answer = storeUpload(this.state.media, guildId, upload);
      return send(res, answer.status, answer.body);
    }

    if (method === "GET" && path === "/auth/me") return send(res, 200, this.user(req));

    if (method === "GET" && path === "/guilds") {
      this.user(req);
      return send(res, 200, this.state.guilds);
    }

    if (method === "GET" && path === "/capture/games") return send(res, 200, { games: this.state.games });

    // The dashboard's invitation link, as the studio shows it, hands the invitation to the program
    // the way the sign-in does.
    const invitation = /^\/capture\/([^/]+)$/.exec(path);
    if (invitation && method === "GET") {
      res.writeHead(302, { Location: `vedozi://capture?code=${encodeURIComponent(decodeURIComponent(invitation[1]))}` });
      res.end();
      return;
    }

    const join = /^\/capture\/join\/([^/]+)$/.exec(path);
    if (join) {
      const code = decodeURIComponent(join[1]);
      const session = this.state.captureSessions.get(code);
      if (!session) throw new HttpError(404, "This invite is unknown or has ended");
      if (session.closed) throw new HttpError(410, "This capture session has ended");
      if (method === "GET") {
        const { room: _room, closed: _closed, ...info } = session;
        return send(res, 200, { code, ...info });
      }
      if (method === "POST") return send(res, 200, await this.joinCapture(req, code, session, body));
    }

    const external = /^\/guilds\/([^/]+)\/now-playing\/external$/.exec(path);
    if (external && method === "POST") {
      this.user(req);
      const guildId = decodeURIComponent(external[1]);
      if (!this.state.guilds.some((g) => g.id === guildId)) throw new HttpError(404, "Unknown server");
      const checked = ExternalNowPlayingPush.safeParse(body);
      if (!checked.success) return send(res, 400, { error: checked.error.flatten() });
      this.state.nowPlaying.set(guildId, body);
      this.state.nowPlayingPushes.push({ guildId, body, at: Date.now() });
      takeExternalPush(this.state.nowPlayingGuilds, guildId, checked.data);
      return send(res, 200, { ok: true });
    }

    const sources = sourcesRoute(method, path);
    if (sources) {
      this.user(req);
      if (!this.state.guilds.some((g) => g.id === sources.guildId)) throw new HttpError(404, "Unknown server");
      const settings = nowPlayingSettings(this.state.nowPlayingGuilds, sources.guildId);
      const answer = sources.run(this.state.nowPlayingSources, body, query, { serviceUrl: `http://${req.headers.host ?? "127.0.0.1"}`, settings });
      return send(res, answer.status, answer.body);
    }

    const nowPlaying = nowPlayingRoute(method, path);
    if (nowPlaying) {
      this.user(req);
      if (!this.state.guilds.some((g) => g.id === nowPlaying.guildId)) throw new HttpError(404, "Unknown server");
      const answer = nowPlaying.run(this.state.nowPlayingGuilds, body, query);
      return send(res, answer.status, answer.body);
    }

    const nowPlayingObs = nowPlayingObsRoute(method, path);
    if (nowPlayingObs) {
      this.user(req);
      if (!this.state.guilds.some((g) => g.id === nowPlayingObs.guildId)) throw new HttpError(404, "Unknown server");
      const answer = nowPlayingObs.run({ songRequests: this.state.songRequests, nowPlaying: this.state.nowPlayingGuilds }, body);
      return send(res, answer.status, answer.body);
    }

    const songRequests = songRequestRoute(method, path);
    if (songRequests) {
      this.user(req);
      if (!this.state.guilds.some((g) => g.id === songRequests.guildId)) throw new HttpError(404, "Unknown server");
      const answer = songRequests.run(this.state.songRequests, body);
      return send(res, answer.status, answer.body);
    }

    const musicRequests = musicRequestRoute(method, path);
    if (musicRequests) {
      const user = this.user(req);
      if (!this.state.guilds.some((g) => g.id === musicRequests.guildId)) throw new HttpError(404, "Unknown server");
      const answer = musicRequests.run(this.state.musicRequests, body, user.username);
      return send(res, answer.status, answer.body);
    }

    if (method === "GET" && path === "/downloads/latest.json") {
      if (!this.state.feed) throw new HttpError(404, "No release published");
      return send(res, 200, this.state.feed);
    }

    const studio = await this.studio.route(method, path, body, req, (r) => this.user(r));
    if (studio) return send(res, studio.status, studio.body);

    throw new HttpError(404, `No route ${method} ${path}`);
  }

  private async joinCapture(req: IncomingMessage, code: string, session: CaptureSession, body: unknown) {
    const user = this.user(req);
    const b = (body && typeof body === "object" ? body : {}) as Record<string, unknown>;
    if (b.consentVersion !== session.consentVersion) throw new HttpError(400, "Consent is out of date");
    if (b.team !== undefined && (typeof b.team !== "string" || b.team.length > 40)) {
      throw new HttpError(400, "team: must be at most 40 characters");
    }
    if (!this.livekit) throw new HttpError(503, "LiveKit is not configured");
    const identity = PLAYER_PREFIX + user.discordId;
    const token = new AccessToken(this.livekit.apiKey, this.livekit.apiSecret, {
      identity,
      name: user.username,
      // Viewers read the player's kind of client from here.
      metadata: JSON.stringify({ source: b.source === "app" ? "app" : "browser" }),
      ttl: "2h",
    });
    token.addGrant({
      roomJoin: true,
      room: session.room,
      canPublish: true,
      canSubscribe: false,
      canPublishData: false,
      // The program reports its state ("live", "paused", ...) as the participant attribute "state".
      canUpdateOwnMetadata: true,
    });
    this.state.joins.push({ code, body, identity });
    this.studio.joined(code, user, b);
    return { url: this.livekit.url, token: await token.toJwt() };
  }

  private async control(method: string, path: string, req: IncomingMessage, res: ServerResponse) {
    const body = (method === "GET" ? undefined : await readBody(req)) as Record<string, unknown> | undefined;
    switch (`${method} ${path}`) {
      case "GET /_control/requests":
        return send(res, 200, this.state.requests);
      case "GET /_control/joins":
        return send(res, 200, this.state.joins);
      case "GET /_control/now-playing":
        return send(res, 200, { last: Object.fromEntries(this.state.nowPlaying), pushes: this.state.nowPlayingPushes });
      case "POST /_control/reset":
        this.dropWaiting();
        this.state = initialState();
        return send(res, 204);
      case "POST /_control/release": {
        // Held requests of that method and path go on, oldest first; `count` of them, else all.
        const method = String(body?.method ?? "GET").toUpperCase();
        const count = typeof body?.count === "number" ? body.count : Infinity;
        const released: Held[] = [];
        this.held = this.held.filter((h) => {
          if (released.length >= count || h.method !== method || h.path !== body?.path) return true;
          released.push(h);
          return false;
        });
        for (const h of released) h.release();
        return send(res, 200, { released: released.length });
      }
      case "PUT /_control/state": {
        const b = body ?? {};
        if (b.user) {
          this.state.user = { ...this.state.user, ...(b.user as object) };
          for (const [token, u] of this.state.tokens) if (u.discordId === this.state.user.discordId) this.state.tokens.set(token, this.state.user);
        }
        if (Array.isArray(b.guilds)) this.state.guilds = b.guilds as Guild[];
        if (Array.isArray(b.games)) this.state.games = b.games as Array<[string, string]>;
        if ("feed" in b) this.state.feed = b.feed;
        if (b.captureSessions && typeof b.captureSessions === "object") {
          for (const [code, s] of Object.entries(b.captureSessions as Record<string, CaptureSession>)) {
            this.state.captureSessions.set(code, s);
          }
        }
        mergeSongRequests(this.state.songRequests, b.songRequests);
        mergeMusicRequests(this.state.musicRequests, b.musicRequests);
        mergeNowPlaying(this.state.nowPlayingGuilds, b.nowPlaying);
        mergeSources(this.state.nowPlayingSources, b.nowPlayingSources);
        if (b.tokens && typeof b.tokens === "object") {
          for (const t of Object.keys(b.tokens as object)) this.state.tokens.set(t, this.state.user);
        }
        return send(res, 204);
      }
      case "POST /_control/spotify-callback": {
        const answer = finishSpotify(this.state.nowPlayingSources, body);
        return send(res, answer.status, answer.body);
      }
      case "POST /_control/fail": {
        const f = body as Failure | undefined;
        const misbehaves = f && (f.hang || f.reset || f.hold || (typeof f.delayMs === "number" && f.delayMs > 0));
        if (!f || typeof f.path !== "string" || (typeof f.status !== "number" && !misbehaves)) {
          throw new HttpError(400, "fail needs method, path and a status, hang, reset, hold or delayMs");
        }
        this.state.failures.push({ ...f, method: (f.method ?? "GET").toUpperCase() });
        return send(res, 204);
      }
      case "DELETE /_control/fail":
        this.state.failures = [];
        return send(res, 204);
      default: {
        const studio = await this.studio.control(method, path, body);
        if (studio) return send(res, studio.status, studio.body);
        throw new HttpError(404, `No control route ${method} ${path}`);
      }
    }
  }
}
