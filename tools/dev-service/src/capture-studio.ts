// The organisers' side of game capture: access per server, sessions, viewer tokens, OBS keys and
// the player actions. Players join through the invite paths of service.ts, which call `joined`.
import "./web-crypto.ts";
import { randomBytes } from "node:crypto";
import type { IncomingMessage } from "node:http";
import { AccessToken, RoomServiceClient, ServerError } from "livekit-server-sdk";
import {
  CaptureSessionCreate,
  CaptureSessionPatch,
  PLAYER_PREFIX,
  type CaptureParticipant,
} from "../../../web/schemas/capture-sessions.ts";

export type LiveKitSettings = { url: string; apiKey: string; apiSecret: string };
export type Answer = { status: number; body?: unknown };

export type StudioSession = {
  id: string;
  guildId: string;
  name: string;
  status: "open" | "closed";
  inviteCode: string;
  room: string;
  participants: CaptureParticipant[];
  /** The one OBS key that works; a new one replaces it. */
  obsKey: string;
};

export type StudioState = {
  access: Map<string, boolean>;
  sessions: StudioSession[];
};

/** What the studio needs of the rest of the double. */
export type StudioHost = {
  studio(): StudioState;
  guildName(guildId: string): string | null;
  /** Makes an invite code joinable (or, with `closed`, answer as ended). */
  putInvite(code: string, invite: { name: string; guildName: string; room: string; closed?: boolean }): void;
  livekit: LiveKitSettings | null;
};

type User = { discordId: string; username: string; avatarUrl: string | null };

export const TEST_GUILD = "200000000000000001";
export const TEST_SESSION = "cs_test1";

export function initialStudio(): StudioState {
  return {
    // The rollout is open on the first test server only; the control API switches it.
    access: new Map([[TEST_GUILD, true]]),
    sessions: [
      {
        id: TEST_SESSION,
        guildId: TEST_GUILD,
        name: "Test Cup",
        status: "open",
        inviteCode: "TEST1",
        room: "capture-TEST1",
        participants: [],
        obsKey: newKey(),
      },
    ],
  };
}

class Refusal extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

/** What `run` answers, or its refusal as the answer. */
async function answered<T>(run: () => Promise<T>): Promise<T | Answer> {
  try {
    return await run();
  } catch (e) {
    if (e instanceof Refusal) return { status: e.status, body: { error: e.message } };
    throw e;
  }
}

function newKey(): string {
  return randomBytes(18).toString("base64url");
}

function newCode(): string {
  const letters = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  return Array.from(randomBytes(6), (b) => letters[b % letters.length]).join("");
}

/** A LiveKit server call. "Not found" is its answer for a room nobody has joined and a player who
 * is not in the room (any more): there is nothing to end then, which `absent` stands for. Any other
 * failure is printed and answered as the request's own, so a caller never takes it for done. */
async function livekitCall<T>(what: string, call: () => Promise<T>, absent: T): Promise<T> {
  try {
    return await call();
  } catch (e) {
    if (e instanceof ServerError && (e.status === 404 || e.code === "not_found")) return absent;
    const reason = e instanceof Error ? e.message : String(e);
    console.error(`dev-service: LiveKit ${what} failed: ${reason}`);
    throw new Refusal(502, `LiveKit ${what} failed: ${reason}`);
  }
}

function httpUrl(url: string): string {
  return url.replace(/^ws(s?):\/\//, "http$1://");
}

/** A session as the list answers it: no room name, no key. */
function listed(s: StudioSession) {
  return { id: s.id, name: s.name, status: s.status, inviteCode: s.inviteCode, participants: s.participants };
}

export class CaptureStudio {
  constructor(private readonly host: StudioHost) {}

  private get state(): StudioState {
    return this.host.studio();
  }

  /** Answers a studio path, or null when the path is not one. */
  async route(method: string, path: string, body: unknown, req: IncomingMessage, user: (req: IncomingMessage) => User): Promise<Answer | null> {
    const broadcast = /^\/capture\/broadcast\/([^/]+)$/.exec(path);
    const m = /^\/guilds\/([^/]+)\/(capture-access|capture-sessions)(?:\/([^/]+)(?:\/(.+))?)?$/.exec(path);
    if (!m && !broadcast) return null;
    return answered(async () => {
      if (broadcast && method === "GET") return await this.broadcast(decodeURIComponent(broadcast[1]), req);
      if (!m) return null;
      const signedIn = user(req);
      const guildId = decodeURIComponent(m[1]);
      if (!this.host.guildName(guildId)) throw new Refusal(404, "Unknown server");
      if (m[2] === "capture-access") return method === "GET" ? { status: 200, body: { enabled: this.open(guildId) } } : null;
      if (!this.open(guildId)) throw new Refusal(403, "Game Capture is not enabled for this server");
      const id = m[3] === undefined ? undefined : decodeURIComponent(m[3]);
      if (id === undefined) {
        if (method === "GET") return { status: 200, body: this.state.sessions.filter((s) => s.guildId === guildId).map(listed) };
        if (method === "POST") return { status: 201, body: this.create(guildId, body) };
        return null;
      }
      const session = this.state.sessions.find((s) => s.guildId === guildId && s.id === id);
      if (!session) throw new Refusal(404, "Unknown capture session");
      return await this.sessionAction(method, m[4], session, body, signedIn);
    });
  }

  /** The invite path's join, so the player is listed as the service lists them. */
  joined(code: string, user: User, body: Record<string, unknown>): void {
    const session = this.state.sessions.find((s) => s.inviteCode === code);
    if (!session) return;
    const identity = PLAYER_PREFIX + user.discordId;
    const entry: CaptureParticipant = {
      identity,
      discordUserId: user.discordId,
      displayName: user.username,
      avatarUrl: user.avatarUrl ?? "",
      team: typeof body.team === "string" ? body.team : "",
      source: body.source === "app" ? "app" : "browser",
      approved: false,
    };
    const at = session.participants.findIndex((p) => p.identity === identity);
    if (at >= 0) session.participants[at] = { ...entry, approved: session.participants[at].approved };
    else session.participants.push(entry);
  }

  /** Control paths: `PUT /_control/capture-access`, `POST /_control/capture-participants`,
   * `GET /_control/capture-studio`, `GET /_control/capture-rooms/{sessionId}` and `DELETE` of the
   * same (the room ends under everyone in it while the session stays open, as when the LiveKit
   * server goes). Null when the path is not one of them. */
  async control(method: string, path: string, body: Record<string, unknown> | undefined): Promise<Answer | null> {
    const b = body ?? {};
    const inRoom = /^\/_control\/capture-rooms\/([^/]+)$/.exec(path);
    if (inRoom && method === "DELETE") {
      const session = this.state.sessions.find((s) => s.id === decodeURIComponent(inRoom[1]));
      const rooms = this.rooms();
      if (!session || !rooms) return { status: 404, body: { error: "no such session, or no LiveKit" } };
      return answered(async () => {
        await livekitCall("room delete", () => rooms.deleteRoom(session.room), undefined);
        return { status: 204 };
      });
    }
    if (inRoom && method === "GET") {
      const session = this.state.sessions.find((s) => s.id === decodeURIComponent(inRoom[1]));
      const rooms = this.rooms();
      if (!session || !rooms) return { status: 404, body: { error: "no such session, or no LiveKit" } };
      return answered(async () => {
        const list = await livekitCall("participant list", () => rooms.listParticipants(session.room), []);
        return { status: 200, body: { identities: list.map((p) => p.identity) } };
      });
    }
    switch (`${method} ${path}`) {
      case "PUT /_control/capture-access":
        if (typeof b.guildId !== "string" || typeof b.enabled !== "boolean") return { status: 400, body: { error: "guildId and enabled" } };
        this.state.access.set(b.guildId, b.enabled);
        return { status: 204 };
      case "POST /_control/capture-participants": {
        const session = this.state.sessions.find((s) => s.id === b.sessionId);
        const p = b.participant as Partial<CaptureParticipant> | undefined;
        if (!session || !p || typeof p.discordUserId !== "string") return { status: 400, body: { error: "sessionId and participant.discordUserId" } };
        session.participants.push({
          identity: PLAYER_PREFIX + p.discordUserId,
          displayName: "",
          avatarUrl: "",
          team: "",
          source: "app",
          approved: false,
          ...p,
          discordUserId: p.discordUserId,
        });
        return { status: 204 };
      }
      case "GET /_control/capture-studio":
        return { status: 200, body: { access: Object.fromEntries(this.state.access), sessions: this.state.sessions } };
      default:
        return null;
    }
  }

  private open(guildId: string): boolean {
    return this.state.access.get(guildId) === true;
  }

  private create(guildId: string, body: unknown) {
    const checked = CaptureSessionCreate.safeParse(body);
    if (!checked.success) throw new Refusal(400, checked.error.issues.map((i) => `${i.path.join(".") || "body"}: ${i.message}`).join("; "));
    const id = `cs_${randomBytes(6).toString("hex")}`;
    let inviteCode = newCode();
    while (this.state.sessions.some((s) => s.inviteCode === inviteCode)) inviteCode = newCode();
    const session: StudioSession = {
      id,
      guildId,
      name: checked.data.name,
      status: "open",
      inviteCode,
      room: `capture-${id}`,
      participants: [],
      obsKey: newKey(),
    };
    this.state.sessions.push(session);
    this.host.putInvite(inviteCode, { name: session.name, guildName: this.host.guildName(guildId) ?? "", room: session.room });
    return { ...listed(session), obsKey: session.obsKey };
  }

  private async sessionAction(method: string, rest: string | undefined, session: StudioSession, body: unknown, user: User): Promise<Answer | null> {
    if (rest === undefined) {
      if (method !== "PATCH") return null;
      if (!CaptureSessionPatch.safeParse(body).success) throw new Refusal(400, "status: only \"closed\" can be set");
      if (session.status === "open") {
        // Ending the session ends its room, so the players' programs see the end; a room that
        // could not be ended leaves the session open.
        const rooms = this.rooms();
        if (rooms) await livekitCall("room delete", () => rooms.deleteRoom(session.room), undefined);
        session.status = "closed";
        this.host.putInvite(session.inviteCode, { name: session.name, guildName: this.host.guildName(session.guildId) ?? "", room: session.room, closed: true });
      }
      return { status: 204 };
    }
    if (method !== "POST") return null;
    if (rest === "obs-key") {
      session.obsKey = newKey();
      return { status: 200, body: { obsKey: session.obsKey } };
    }
    if (session.status !== "open") throw new Refusal(409, "This capture session has ended");
    if (rest === "viewer-token") return { status: 200, body: await this.viewerToken(session, `viewer:${user.discordId}:${randomBytes(4).toString("hex")}`, user.username) };
    const action = /^participants\/([^/]+)\/(approve|unapprove|kick)$/.exec(rest);
    if (!action) return null;
    const uid = decodeURIComponent(action[1]);
    const at = session.participants.findIndex((p) => p.discordUserId === uid);
    if (at < 0) throw new Refusal(404, "This player is not in the session");
    const player = session.participants[at];
    if (action[2] === "kick") {
      const rooms = this.rooms();
      if (rooms) await livekitCall("participant removal", () => rooms.removeParticipant(session.room, player.identity), undefined);
      const still = session.participants.indexOf(player);
      if (still >= 0) session.participants.splice(still, 1);
    } else {
      player.approved = action[2] === "approve";
    }
    return { status: 204 };
  }

  /** What an OBS browser source of the session's links would get: a viewer token, with the
   * current key only. */
  private async broadcast(id: string, req: IncomingMessage): Promise<Answer> {
    const key = new URL(req.url ?? "/", "http://double.invalid").searchParams.get("k");
    const session = this.state.sessions.find((s) => s.id === id);
    if (!session || !key || key !== session.obsKey) throw new Refusal(403, "This OBS link is not valid (any more)");
    if (session.status !== "open") throw new Refusal(409, "This capture session has ended");
    return { status: 200, body: await this.viewerToken(session, `obs:${session.id}:${randomBytes(4).toString("hex")}`, "OBS") };
  }

  private async viewerToken(session: StudioSession, identity: string, name: string) {
    const lk = this.host.livekit;
    if (!lk) throw new Refusal(503, "LiveKit is not configured");
    const token = new AccessToken(lk.apiKey, lk.apiSecret, { identity, name, ttl: "2h" });
    token.addGrant({ roomJoin: true, room: session.room, canSubscribe: true, canPublish: false, canPublishData: false });
    return { url: lk.url, token: await token.toJwt() };
  }

  private rooms(): RoomServiceClient | null {
    const lk = this.host.livekit;
    return lk ? new RoomServiceClient(httpUrl(lk.url), lk.apiKey, lk.apiSecret) : null;
  }
}
