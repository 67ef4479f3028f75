// The service double's external now-playing route checks pushes with the sender's schema and
// keeps what arrived for the tests to read.
import { afterAll, beforeAll, expect, it } from "vitest";
import { startDevService, type DevService } from "./harness";

let service: DevService;

beforeAll(async () => {
  service = await startDevService("http://127.0.0.1");
});
afterAll(() => service?.stop());

const G1 = "200000000000000001";
const G2 = "200000000000000002";

async function push(guild: string, body: unknown, token: string | null = "dev-token") {
  const res = await fetch(`${service.url}/guilds/${guild}/now-playing/external`, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
}

it("refuses what the service would and keeps the last push per server", async () => {
  const track = { playing: true, title: "Song", artist: "Artist", album: null, durationMs: 1000, progressMs: 10, player: "mpv" };
  expect((await push(G1, track, null)).status).toBe(401);
  expect((await push("999", track)).status).toBe(404);
  const refused = await push(G1, { ...track, title: "x".repeat(301), artworkData: "data:image/gif;base64,AA", durationMs: 86_400_001 });
  expect(refused.status).toBe(400);
  expect(Object.keys(refused.body.error.fieldErrors).sort()).toEqual(["artworkData", "durationMs", "title"]);
  expect((await push(G1, { title: "no playing" })).status).toBe(400);

  expect(await push(G1, { ...track, title: `  ${"x".repeat(300)}  `, artworkData: "data:image/jpeg;base64,QUFB" })).toEqual({ status: 200, body: { ok: true } });
  expect((await push(G1, { playing: false, title: "" })).status).toBe(200);
  expect((await push(G2, track)).status).toBe(200);

  const got = (await service.control("GET", "/_control/now-playing")) as {
    last: Record<string, unknown>;
    pushes: Array<{ guildId: string; body: Record<string, unknown> }>;
  };
  expect(got.last).toEqual({ [G1]: { playing: false, title: "" }, [G2]: track });
  expect(got.pushes.map((p) => [p.guildId, p.body.title === "" ? "stop" : "track"])).toEqual([
    [G1, "track"],
    [G1, "stop"],
    [G2, "track"],
  ]);
});
