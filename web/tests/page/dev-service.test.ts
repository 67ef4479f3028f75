// The service double's capture join mints tokens that the real LiveKit server accepts.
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
  it("answers the invite, refuses bad joins and mints a LiveKit token for the session's room", async () => {
    const info = await (await fetch(`${service.url}/capture/join/TEST1`)).json();
    expect(info).toMatchObject({ name: "Test Cup", guildName: "KUV Test Server", consentVersion: "2024-01" });
    expect((await fetch(`${service.url}/capture/join/NOPE`)).status).toBe(404);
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
