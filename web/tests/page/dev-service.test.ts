// The service double's capture join mints tokens that the real LiveKit server accepts, and its
// studio answers a LiveKit call that fails as a failure.
import { createServer } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startDevService, type DevService } from "./harness";

let service: DevService;

beforeAll(async () => {
  if (!process.env.LIVEKIT_URL) throw new Error("LIVEKIT_URL is not set: start the LiveKit peer (scripts/lib/peers.sh start_livekit)");
  service = await startDevService("http://127.0.0.1");
});
afterAll(() => service?.stop());

const post = (path: string, body: unknown, token?: string) =>
  fetch(service.url + path, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });

describe("dev-service capture join", () => {
  it("answers the invite and hands its link to the program, refuses bad joins and mints a LiveKit token for the session's room", async () => {
    const info = await (await fetch(`${service.url}/capture/join/TEST1`)).json();
    expect(info).toMatchObject({ name: "Test Cup", guildName: "KUV Test Server", consentVersion: "2024-01" });
    expect((await fetch(`${service.url}/capture/join/NOPE`)).status).toBe(404);
    const link = await fetch(`${service.url}/capture/TEST1`, { redirect: "manual" });
    expect([link.status, link.headers.get("location")]).toEqual([302, "vedozi://capture?code=TEST1"]);
    expect((await post("/capture/join/TEST1", { consentVersion: "2024-01", source: "app" })).status).toBe(401);
    expect((await post("/capture/join/TEST1", { consentVersion: "old", source: "app" }, "dev-token")).status).toBe(400);

    const res = await post("/capture/join/TEST1", { consentVersion: "2024-01", source: "app", team: "Red" }, "dev-token");
    expect(res.status).toBe(200);
    const { url, token } = (await res.json()) as { url: string; token: string };
    expect(url).toBe(process.env.LIVEKIT_URL);
    const claims = JSON.parse(Buffer.from(token.split(".")[1], "base64url").toString());
    expect(claims.video).toMatchObject({ room: "capture-TEST1", roomJoin: true, canPublish: true });

    const validate = await fetch(`${url.replace(/^ws/, "http")}/rtc/validate?access_token=${encodeURIComponent(token)}`);
    expect(validate.status).toBe(200);
    const forged = token.slice(0, -4) + (token.endsWith("AAAA") ? "BBBB" : "AAAA");
    const refused = await fetch(`${url.replace(/^ws/, "http")}/rtc/validate?access_token=${encodeURIComponent(forged)}`);
    expect(refused.status).toBeGreaterThanOrEqual(400);
  });

  it("answers CORS preflights for the program's origin only", async () => {
    const preflight = (origin: string) =>
      fetch(`${service.url}/auth/me`, {
        method: "OPTIONS",
        headers: { Origin: origin, "Access-Control-Request-Method": "GET", "Access-Control-Request-Headers": "authorization" },
      });
    expect((await preflight("kuv://localhost")).headers.get("access-control-allow-origin")).toBe("kuv://localhost");
    expect((await preflight("http://localhost:1420")).headers.get("access-control-allow-origin")).toBe("http://localhost:1420");
    expect((await preflight("https://evil.example")).headers.get("access-control-allow-origin")).toBeNull();
  });
});

const GUILD = "200000000000000001";
const SESSION = `/guilds/${GUILD}/capture-sessions/cs_test1`;

async function studioCall(double: DevService, method: string, path: string, body?: unknown) {
  const res = await fetch(double.url + path, {
    method,
    headers: { Authorization: "Bearer dev-token", ...(body === undefined ? {} : { "Content-Type": "application/json" }) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, body: res.status === 204 ? undefined : await res.json() };
}

async function studioSession(double: DevService) {
  const { sessions } = (await double.control("GET", "/_control/capture-studio")) as { sessions: { id: string; status: string; participants: { discordUserId: string }[] }[] };
  return sessions.find((s) => s.id === "cs_test1")!;
}

/** A loopback address where nothing listens. */
async function deadAddress(): Promise<string> {
  const server = createServer();
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address() as { port: number };
  await new Promise((r) => server.close(r));
  return `ws://127.0.0.1:${port}`;
}

describe("dev-service studio against LiveKit", () => {
  it("ends a session and kicks a player whose room nobody has joined (nothing to end there)", async () => {
    const double = await startDevService("http://127.0.0.1");
    try {
      await double.control("POST", "/_control/capture-participants", { sessionId: "cs_test1", participant: { discordUserId: "300000000000000001" } });
      expect((await studioCall(double, "POST", `${SESSION}/participants/300000000000000001/kick`)).status).toBe(204);
      expect((await studioCall(double, "PATCH", SESSION, { status: "closed" })).status).toBe(204);
      const session = await studioSession(double);
      expect(session.status).toBe("closed");
      expect(session.participants).toEqual([]);
    } finally {
      double.stop();
    }
  });

  it("answers a LiveKit server that fails with its reason, and keeps the session and the player", async () => {
    const double = await startDevService("http://127.0.0.1", { LIVEKIT_URL: await deadAddress() });
    try {
      await double.control("POST", "/_control/capture-participants", { sessionId: "cs_test1", participant: { discordUserId: "300000000000000001" } });
      for (const [method, path, body, what] of [
        ["POST", `${SESSION}/participants/300000000000000001/kick`, undefined, "participant removal"],
        ["PATCH", SESSION, { status: "closed" }, "room delete"],
      ] as const) {
        const answer = await studioCall(double, method, path, body);
        expect(answer.status, `${method} ${path}`).toBe(502);
        expect((answer.body as { error: string }).error).toMatch(new RegExp(`^LiveKit ${what} failed: .+`));
      }
      const session = await studioSession(double);
      expect(session.status).toBe("open");
      expect(session.participants.map((p) => p.discordUserId)).toEqual(["300000000000000001"]);
    } finally {
      double.stop();
    }
  });
});
