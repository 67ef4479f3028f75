// The studio capture viewer in Chromium with livekit-client, against the service double and the
// real LiveKit server, with players published by tests/e2e/livekit_publisher.py.
import { mkdirSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { REQUEST_TIMEOUT_MS } from "../../shell/api";
import { calls, openPage, useTestBed, type TestBed } from "./harness";
import { BAR_LEVELS, Publishers } from "./publisher";

const GUILD = "200000000000000001";
const DASHBOARD = "https://dash.example/";

// The room needs the LiveKit peer (scripts/test starts it). Outside CI a run without it is
// skipped with a note; in CI it must never be.
const hasLiveKit = Boolean(process.env.LIVEKIT_URL && process.env.LIVEKIT_API_KEY && process.env.LIVEKIT_API_SECRET);
if (!hasLiveKit && process.env.CI === "true") throw new Error("LIVEKIT_URL is not set: start the LiveKit peer (scripts/lib/peers.sh start_livekit)");
if (!hasLiveKit) console.warn("game-capture page tests skipped: LIVEKIT_URL is not set (scripts/lib/peers.sh start_livekit)");

let suite: TestBed;
let players: Publishers | null = null;

type Session = { id: string; name: string; status: string; inviteCode: string; room: string; obsKey: string; participants: Array<Record<string, unknown>> };

async function api(method: string, path: string, body?: unknown): Promise<{ status: number; body: unknown }> {
  const res = await fetch(suite.service.url + path, {
    method,
    headers: { Authorization: "Bearer dev-token", ...(body === undefined ? {} : { "Content-Type": "application/json" }) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : undefined };
}

async function sessions(): Promise<Session[]> {
  return ((await suite.service.control("GET", "/_control/capture-studio")) as { sessions: Session[] }).sessions;
}

async function createSession(name: string): Promise<Session> {
  const created = await api("POST", `/guilds/${GUILD}/capture-sessions`, { name });
  expect(created.status).toBe(201);
  return (await sessions()).find((s) => s.id === (created.body as { id: string }).id)!;
}

const addPlayer = (sessionId: string, discordUserId: string, over: Record<string, unknown> = {}) =>
  suite.service.control("POST", "/_control/capture-participants", {
    sessionId,
    participant: { discordUserId, displayName: `Player ${discordUserId}`, ...over },
  });

async function requests(method: string, path: string) {
  const all = (await suite.service.control("GET", "/_control/requests")) as Array<{ method: string; path: string; body: unknown }>;
  return all.filter((r) => r.method === method && r.path === path);
}

/** `clock`: the page's time is Playwright's, moved on by the test. */
async function openStudio(storage: Record<string, string> = {}, { clock = false, hash = "#/game-capture" } = {}) {
  const url = `${suite.dist.url}/${hash}`;
  const opened = await openPage(suite.browser, clock ? "about:blank" : url, {
    storage: { kuv_desktop_api_url: suite.service.url, kuv_desktop_session_token: "dev-token", kuv_desktop_dashboard_url: DASHBOARD, ...storage },
  });
  await opened.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: suite.dist.url });
  suite.open.push(() => opened.context.close());
  if (clock) {
    await opened.page.clock.install();
    opened.errors.length = 0; // the bridge cannot seed storage on about:blank
    await opened.page.goto(url);
  }
  return opened;
}

// Longer than a few of the page's 5 s refresh periods.
const REFRESHES_MS = 20_000;

/** Resolves once a request the page makes now has come back, and the page has painted since. */
const settled = (page: Page) =>
  page.evaluate(async (url) => {
    await fetch(url);
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  }, `${suite.service.url}/_control/requests`);

async function selectSession(page: Page, name: string) {
  await page.getByTestId("session-button").filter({ hasText: name }).click({ timeout: 15_000 });
  await page.getByTestId("session-view").waitFor();
}

const tile = (page: Page, identity: string) => page.locator(`[data-testid="feed-tile"][data-identity="${identity}"]`);
const row = (page: Page, identity: string) => page.locator(`[data-testid="player-row"][data-identity="${identity}"]`);

async function screenshot(page: Page, name: string) {
  const dir = process.env.KUV_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, name), fullPage: true });
}

/** The gray levels across the middle row of a tile's video, or why there are none. */
function sampleBars(id: string): number[] | string {
  const video = document.querySelector<HTMLVideoElement>(`[data-identity="${id}"] video`);
  if (!video) return "no video element";
  if (video.videoWidth < 64) return `video ${video.videoWidth}×${video.videoHeight}, readyState ${video.readyState}`;
  const canvas = document.createElement("canvas");
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  const g = canvas.getContext("2d", { willReadFrequently: true })!;
  g.drawImage(video, 0, 0);
  const y = Math.floor(canvas.height / 2);
  return Array.from({ length: 8 }, (_, bar) => {
    const [r, gr, b] = g.getImageData(Math.floor(((bar + 0.5) * canvas.width) / 8), y, 1, 1).data;
    return Math.round((r + gr + b) / 3);
  });
}

/** Waits until the tile's video shows the eight bars of the publisher. The tile is scrolled into
 * view first: adaptive streaming pauses pictures that nobody can see. */
async function waitForBars(page: Page, identity: string) {
  await tile(page, identity).scrollIntoViewIfNeeded({ timeout: 15_000 });
  const deadline = Date.now() + 30_000;
  let last: number[] | string = "";
  while (Date.now() < deadline) {
    last = await page.evaluate(sampleBars, identity);
    if (Array.isArray(last) && last.every((got, bar) => Math.abs(got - BAR_LEVELS[bar]) <= 24)) return;
    await page.waitForTimeout(250);
  }
  throw new Error(`${identity}: no bar pattern in its tile (last sample: ${JSON.stringify(last)})`);
}

async function box(page: Page, selector: string) {
  const b = await page.locator(selector).first().boundingBox();
  if (!b) throw new Error(`${selector} is not shown`);
  return b;
}

describe.skipIf(!hasLiveKit)("game capture viewer", () => {
  suite = useTestBed();
  afterEach(async () => {
    await players?.close();
    players = null;
  });

  describe("access", () => {
    it.each([
      ["closed for the server", async () => suite.service.control("PUT", "/_control/capture-access", { guildId: GUILD, enabled: false }), "en", "Game Capture is in beta"],
      ["closed, in German", async () => suite.service.control("PUT", "/_control/capture-access", { guildId: GUILD, enabled: false }), "de", "Die Spielaufnahme ist in der Beta"],
    ])("%s shows the beta panel and loads no sessions", async (_name, arrange, lng, title) => {
      await arrange();
      const { page, errors } = await openStudio({ i18nextLng: lng });
      await page.getByTestId("capture-beta").getByText(title).waitFor({ timeout: 15_000 });
      expect(await requests("GET", `/guilds/${GUILD}/capture-sessions`)).toEqual([]);
      expect(errors).toEqual([]);
    });

    // A check that fails is no answer: the page says so and tries again on request.
    it.each([
      ["a server error", { status: 500, body: { error: "Database down" } }, "Database down"],
      ["no answer", { hang: true }, "The server did not answer in time. Try again."],
    ])("a failing access check (%s) shows the failure with a retry, not the beta panel", async (name, failure, detail) => {
      const access = `/guilds/${GUILD}/capture-access`;
      await suite.service.control("POST", "/_control/fail", { method: "GET", path: access, times: 1, ...failure });
      const { page, errors } = await openStudio({}, { clock: true });
      await suite.service.waitForRequests("GET", access, 1);
      await page.clock.runFor(REQUEST_TIMEOUT_MS);
      const failed = page.getByTestId("capture-access-failed");
      await failed.getByText("Could not check whether game capture is on for this server.").waitFor({ timeout: 15_000 });
      await failed.getByText(detail).waitFor();
      expect(await page.getByTestId("capture-beta").count()).toBe(0);
      await screenshot(page, `game-capture-access-failed-${name.replaceAll(" ", "-")}.png`);
      await failed.getByRole("button", { name: "Try again" }).click();
      await page.getByTestId("session-bar").waitFor({ timeout: 15_000 });
      expect(errors).toEqual([]);
    });

    it("a failing first list of sessions and a failing viewer token each show their failure with a retry", async () => {
      const list = `/guilds/${GUILD}/capture-sessions`;
      await suite.service.control("POST", "/_control/fail", { method: "GET", path: list, status: 503, times: 1 });
      await suite.service.control("POST", "/_control/fail", { method: "POST", path: `${list}/cs_test1/viewer-token`, status: 502, raw: "<html>gateway</html>", times: 1 });
      const { page } = await openStudio();
      const sessionsFailed = page.getByTestId("sessions-load-failed");
      await sessionsFailed.getByText("Could not load the capture sessions.").waitFor({ timeout: 15_000 });
      expect(await page.getByTestId("session-none").count()).toBe(0);
      await sessionsFailed.getByRole("button", { name: "Try again" }).click();
      const tokenFailed = page.getByTestId("viewer-token-failed");
      await tokenFailed.getByText("Could not open the live view.").waitFor({ timeout: 15_000 });
      await tokenFailed.getByText("Bad Gateway").waitFor();
      expect(await page.getByTestId("grid-empty").count()).toBe(0);
      await screenshot(page, "game-capture-viewer-token-failed.png");
      await tokenFailed.getByRole("button", { name: "Try again" }).click();
      await page.getByTestId("grid-empty").waitFor({ timeout: 15_000 });
      await expect.poll(async () => (await requests("POST", `${list}/cs_test1/viewer-token`)).length).toBe(2);
    });

    it("shows nothing without a selected server, and is reachable from the navigation", async () => {
      await suite.service.control("PUT", "/_control/state", { guilds: [] });
      const { page } = await openStudio({}, { clock: true, hash: "#/overview" });
      await page.getByRole("link", { name: "Game Capture" }).click({ timeout: 15_000 });
      await page.waitForFunction(() => location.hash === "#/game-capture");
      // The server list has loaded, empty; nothing follows from that, however long the page stays.
      await page.getByTestId("guild-select").getByText("No servers yet.", { exact: false }).waitFor({ state: "attached" });
      await page.clock.runFor(REFRESHES_MS);
      await settled(page);
      expect(await page.getByTestId("game-capture").count()).toBe(0);
      expect(await requests("GET", `/guilds/${GUILD}/capture-access`)).toEqual([]);
    });
  });

  describe("sessions", () => {
    it("creates a session from the trimmed name, keeps its OBS key in this browser session only, and a new key retires the old", async () => {
      const { page, errors } = await openStudio();
      const field = page.getByPlaceholder("Session name, e.g. Final");
      await field.waitFor({ timeout: 15_000 });
      const create = page.getByRole("button", { name: "New session" });
      await field.fill("   ");
      expect(await create.isDisabled()).toBe(true);
      expect(await field.getAttribute("maxlength")).toBe("80");
      await field.fill("  Grand Final  ");
      await field.press("Enter");
      await page.getByTestId("session-button").filter({ hasText: "Grand Final" }).waitFor({ timeout: 15_000 });
      expect(await field.inputValue()).toBe("");
      const [post] = await requests("POST", `/guilds/${GUILD}/capture-sessions`);
      expect(post.body).toEqual({ name: "Grand Final" });

      const session = (await sessions()).find((s) => s.name === "Grand Final")!;
      expect(await page.getByTestId("session-button").filter({ hasText: "Grand Final" }).getAttribute("aria-pressed")).toBe("true");
      expect(await page.evaluate((id) => sessionStorage.getItem(`kuv:capture:obs:${id}`), session.id)).toBe(session.obsKey);
      // The bar keeps the service's order; the new session is selected.
      expect(await page.getByTestId("session-button").allTextContents()).toEqual(["Test Cup0", "Grand Final0"]);

      const values = page.getByTestId("copy-value");
      expect(await values.allTextContents()).toEqual([
        `https://dash.example/capture/${session.inviteCode}`,
        `https://dash.example/broadcast/${session.id}/grid?k=${session.obsKey}`,
      ]);
      await page.getByText("Per-player OBS links: use the OBS button next to each player.", { exact: false }).waitFor();

      // Copy: the check mark shows, then goes after a moment.
      const copy = page.getByRole("button", { name: "OBS · all players (grid)" });
      await copy.click();
      await page.waitForFunction(() => document.querySelector('[aria-label="OBS · all players (grid)"]')?.getAttribute("data-copied") === "true");
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(`https://dash.example/broadcast/${session.id}/grid?k=${session.obsKey}`);
      await page.waitForFunction(() => document.querySelector('[aria-label="OBS · all players (grid)"]')?.getAttribute("data-copied") === "false", null, { timeout: 10_000 });

      // Another browser session never received the key.
      const other = await openStudio();
      await selectSession(other.page, "Grand Final");
      await other.page.getByTestId("obs-hidden").waitFor();
      expect(await other.page.getByTestId("copy-value").count()).toBe(1);
      await other.page.getByRole("button", { name: "Show OBS links (new key)" }).click();
      await other.page.getByRole("button", { name: "New OBS key" }).waitFor({ timeout: 15_000 });
      const renewed = (await sessions()).find((s) => s.id === session.id)!.obsKey;
      expect(renewed).not.toBe(session.obsKey);
      expect(await other.page.getByTestId("copy-value").nth(1).textContent()).toBe(`https://dash.example/broadcast/${session.id}/grid?k=${renewed}`);
      expect((await fetch(`${suite.service.url}/capture/broadcast/${session.id}?k=${session.obsKey}`)).status).toBe(403);
      expect((await fetch(`${suite.service.url}/capture/broadcast/${session.id}?k=${renewed}`)).status).toBe(200);
      expect(errors).toEqual([]);
    });

    it("shows a failed create in red, and selects the first open session when none is selected", async () => {
      await api("PATCH", `/guilds/${GUILD}/capture-sessions/cs_test1`, { status: "closed" });
      const { page } = await openStudio();
      await page.getByTestId("session-none").getByText("No session yet. Create one to get an invite link for your players.").waitFor({ timeout: 15_000 });
      expect(await page.getByTestId("session-button").evaluate((e) => getComputedStyle(e).opacity)).toBe("0.5");

      await suite.service.control("POST", "/_control/fail", { method: "POST", path: `/guilds/${GUILD}/capture-sessions`, status: 403, body: { error: "Too many sessions" }, times: 1 });
      await page.getByPlaceholder("Session name, e.g. Final").fill("Semi");
      await page.getByRole("button", { name: "New session" }).click();
      expect(await page.getByTestId("session-error").textContent({ timeout: 15_000 })).toBe("Too many sessions");
      expect(await page.getByTestId("session-error").evaluate((e) => getComputedStyle(e).color)).toMatch(/rgb\(251, 113, 133\)/);
      // An answer without the new session's id is no session either.
      await suite.service.control("POST", "/_control/fail", { method: "POST", path: `/guilds/${GUILD}/capture-sessions`, status: 201, body: { name: "Semi" }, times: 1 });
      await page.getByRole("button", { name: "New session" }).click();
      await page.getByTestId("session-error").getByText("The server sent an unexpected answer.").waitFor({ timeout: 15_000 });
      expect(await page.getByPlaceholder("Session name, e.g. Final").inputValue()).toBe("Semi");

      // A session created elsewhere turns up with the next refresh and, open, is selected.
      await createSession("Made elsewhere");
      await page.getByTestId("session-view").waitFor({ timeout: 15_000 });
      expect(await page.getByTestId("session-button").filter({ hasText: "Made elsewhere" }).getAttribute("aria-pressed")).toBe("true");
    });

    it("a closed session joins no room and lists its links and players without approve and remove", async () => {
      await addPlayer("cs_test1", "300000000000000001", { displayName: "Ana", approved: true });
      await api("PATCH", `/guilds/${GUILD}/capture-sessions/cs_test1`, { status: "closed" });
      const { page } = await openStudio();
      await selectSession(page, "Test Cup");
      await row(page, "player:300000000000000001").getByText("Not connected").waitFor();
      expect(await page.getByRole("button", { name: "Withdraw" }).count()).toBe(0);
      expect(await page.getByRole("button", { name: "Remove player" }).count()).toBe(0);
      expect(await page.getByRole("button", { name: "End session" }).count()).toBe(0);
      expect(await page.getByTestId("room-area").count()).toBe(0);
      await page.getByRole("button", { name: "Show OBS links (new key)" }).waitFor();
      expect(await requests("POST", `/guilds/${GUILD}/capture-sessions/cs_test1/viewer-token`)).toEqual([]);
    });

    it("ends a session: the room area goes and the players' room ends", async () => {
      players = new Publishers();
      const room = (await sessions())[0].room;
      await addPlayer("cs_test1", "300000000000000001");
      await players.join("a", { room, identity: "player:300000000000000001", name: "Ana" });
      const { page } = await openStudio();
      await page.getByTestId("room-area").waitFor({ timeout: 15_000 });
      await tile(page, "player:300000000000000001").waitFor({ timeout: 30_000 });
      await page.getByRole("button", { name: "End session" }).click();
      await page.getByTestId("room-area").waitFor({ state: "detached", timeout: 15_000 });
      expect((await sessions())[0].status).toBe("closed");
      await expect.poll(() => players!.events, { timeout: 15_000 }).toContainEqual(expect.objectContaining({ event: "disconnected", as: "a" }));
    });
  });

  describe("room", () => {
    it("shows the players live: sorted tiles, states, focus by identity, and the decoded bar pattern", async () => {
      players = new Publishers();
      const session = await createSession("Live Cup");
      // The service's order: Zed, Ana, Bo (not in the room), Cy (in the room without a picture).
      await addPlayer(session.id, "300000000000000009", { displayName: "Zed", team: "Red", approved: true });
      await addPlayer(session.id, "300000000000000001", { displayName: "Ana", team: "Blue", source: "browser" });
      await addPlayer(session.id, "300000000000000002", { displayName: "Bo" });
      await addPlayer(session.id, "300000000000000003", { displayName: "Cy" });
      const zed = "player:300000000000000009";
      const ana = "player:300000000000000001";
      const cy = "player:300000000000000003";
      await players.join("zed", { room: session.room, identity: zed, name: "Zed", metadata: '{"source":"app"}', attributes: { state: "live" } });
      await players.publish("zed", { width: 640, height: 360, fps: 15 });

      const { page, errors } = await openStudio();
      await page.setViewportSize({ width: 1440, height: 1100 });
      await selectSession(page, "Live Cup");

      // One feed and no focus: two columns, the tile half as wide as the grid.
      await waitForBars(page, zed);
      const grid = await box(page, '[data-testid="feed-grid"]');
      const one = await box(page, `[data-identity="${zed}"][data-testid="feed-tile"]`);
      expect(await page.getByTestId("feed-grid").getAttribute("data-columns")).toBe("2");
      expect(one.width / grid.width).toBeGreaterThan(0.4);
      expect(one.width / grid.width).toBeLessThan(0.55);
      expect(await tile(page, zed).getByTestId("feed-size").textContent()).toBe("640×360");
      expect(await row(page, zed).getByTestId("player-state").textContent()).toBe("Live");

      await players.join("ana", { room: session.room, identity: ana, name: "Ana", metadata: "not json {", attributes: { state: "live" } });
      await players.publish("ana", { width: 640, height: 360, fps: 15 });
      await players.join("cy", { room: session.room, identity: cy, name: "Cy", metadata: "x".repeat(20_000) });
      // Names and metadata are the players' own: shown as text, never as markup. This one is in
      // the room but not in the session's list.
      const stranger = "player:300000000000000008";
      const hostile = '<img src=x onerror="window.__owned=1">';
      await players.join("mal", { room: session.room, identity: stranger, name: hostile, attributes: { state: "live" } });
      await waitForBars(page, ana);
      expect(await tile(page, stranger).getByTestId("feed-name").textContent({ timeout: 15_000 })).toBe(hostile);
      expect(await tile(page, stranger).getByText("not approved").count()).toBe(0);
      await tile(page, cy).getByText("Connecting…").waitFor({ timeout: 15_000 });
      expect(await row(page, cy).getByTestId("player-state").textContent()).toBe("Connecting…");
      expect(await row(page, "player:300000000000000002").getByTestId("player-state").textContent()).toBe("Not connected");
      expect(await tile(page, "player:300000000000000002").count()).toBe(0);
      expect(await page.evaluate(() => (window as { __owned?: number }).__owned)).toBeUndefined();
      // Ana's tile shows her service name; no source in her metadata reads as a browser.
      await tile(page, ana).getByLabel("Browser · not verified").waitFor();
      expect(await tile(page, zed).getByLabel("Browser · not verified").count()).toBe(0);
      await tile(page, ana).getByText("not approved").waitFor();
      expect(await tile(page, zed).getByText("not approved").count()).toBe(0);

      // Tiles by name, rows in the service's order.
      expect(await page.getByTestId("feed-name").allTextContents()).toEqual([hostile, "Ana", "Cy", "Zed"]);
      expect(await page.getByTestId("player-name").allTextContents()).toEqual(["Zed", "Ana", "Bo", "Cy"]);
      expect(await page.getByTestId("feed-grid").getAttribute("data-columns")).toBe("3");
      await screenshot(page, "game-capture-grid.png");

      // Paused, away and waiting show their text instead of the video while the track is there.
      for (const [state, text] of [["paused", "Paused by player"], ["away", "Game minimized"], ["waiting", "Connecting…"]]) {
        await players.setAttributes("zed", { state });
        await tile(page, zed).getByTestId("feed-state").getByText(text).waitFor({ timeout: 15_000 });
        expect(await tile(page, zed).locator("video").count()).toBe(0);
        expect(await row(page, zed).getByTestId("player-state").textContent()).toBe(text);
      }
      await players.setAttributes("zed", { state: "live" });
      await waitForBars(page, zed);

      // Focus: large on the left, three times as wide as the rest.
      await tile(page, zed).click();
      await page.getByTestId("feed-focus").waitFor();
      const big = await box(page, `[data-testid="feed-focus"] > [data-identity="${zed}"]`);
      const rest = await box(page, '[data-testid="feed-focus"] > [data-testid="feed-grid"]');
      expect(big.width / rest.width).toBeGreaterThan(2.5);
      expect(big.width / rest.width).toBeLessThan(3.5);
      expect(await page.getByTestId("feed-grid").getAttribute("data-columns")).toBe("2"); // 3 beside it
      await waitForBars(page, zed);
      await screenshot(page, "game-capture-focus.png");

      // The focused player leaves: no focus; back under the same identity: focused again.
      await players.leave("zed");
      await page.getByTestId("feed-focus").waitFor({ state: "detached", timeout: 30_000 });
      expect(await page.getByTestId("feed-grid").getAttribute("data-columns")).toBe("3");
      await players.join("zed", { room: session.room, identity: zed, name: "Zed", attributes: { state: "live" } });
      await players.publish("zed", { width: 640, height: 360, fps: 15 });
      await page.getByTestId("feed-focus").waitFor({ timeout: 30_000 });
      await waitForBars(page, zed);

      // Clicking the large tile ends the focus.
      await tile(page, zed).click();
      await page.getByTestId("feed-focus").waitFor({ state: "detached" });
      expect(errors).toEqual([]);
    });

    it("leaves the room when the page is left or another session is selected", async () => {
      const other = await createSession("Other");
      const inRoom = async (id: string) => ((await suite.service.control("GET", `/_control/capture-rooms/${id}`)) as { identities: string[] }).identities;
      const { page } = await openStudio();
      await page.getByTestId("room-area").waitFor({ timeout: 15_000 });
      await expect.poll(() => inRoom("cs_test1"), { timeout: 15_000 }).toHaveLength(1);
      await selectSession(page, "Other");
      await expect.poll(() => inRoom(other.id), { timeout: 15_000 }).toHaveLength(1);
      await expect.poll(() => inRoom("cs_test1"), { timeout: 15_000 }).toEqual([]);
      await page.evaluate(() => (location.hash = "#/overview"));
      await expect.poll(() => inRoom(other.id), { timeout: 15_000 }).toEqual([]);
    });

    it("a room that ends under the page says so in red and is joined again", async () => {
      players = new Publishers();
      const session = await createSession("Ending");
      const ana = "player:300000000000000001";
      await addPlayer(session.id, "300000000000000001", { displayName: "Ana" });
      await players.join("ana", { room: session.room, identity: ana, name: "Ana", attributes: { state: "live" } });
      const { page, errors } = await openStudio();
      await selectSession(page, "Ending");
      // A tile shows only in a joined room.
      await tile(page, ana).waitFor({ timeout: 30_000 });
      // The session stays open; its room goes under everyone, as when the LiveKit server goes.
      await suite.service.control("DELETE", `/_control/capture-rooms/${session.id}`);
      const error = page.getByTestId("room-error").getByText("Live view lost (RoomDeleted).");
      await error.waitFor({ timeout: 15_000 });
      expect(await error.evaluate((e) => getComputedStyle(e).color)).toMatch(/rgb\(251, 113, 133\)/);
      await screenshot(page, "game-capture-room-ended.png");
      // A second later the view joins the session's room again and the text goes.
      const viewers = async () =>
        ((await suite.service.control("GET", `/_control/capture-rooms/${session.id}`)) as { identities: string[] }).identities.filter((id) => !id.startsWith("player:"));
      await expect.poll(viewers, { timeout: 15_000 }).toHaveLength(1);
      await page.getByTestId("room-error").waitFor({ state: "detached", timeout: 15_000 });
      expect(errors).toEqual([]);
    });

    it("approves, withdraws and removes players; the removed player is taken out of the room", async () => {
      players = new Publishers();
      const session = await createSession("Actions");
      const ana = "player:300000000000000001";
      await addPlayer(session.id, "300000000000000001", { displayName: "Ana" });
      await players.join("ana", { room: session.room, identity: ana, name: "Ana", attributes: { state: "live" } });
      const { page } = await openStudio();
      await selectSession(page, "Actions");
      await tile(page, ana).waitFor({ timeout: 30_000 });

      // The only feed focused, gone, and back: focused again.
      await tile(page, ana).click();
      await page.getByTestId("feed-focus").waitFor();
      await players.leave("ana");
      await page.getByTestId("grid-empty").waitFor({ timeout: 30_000 });
      await players.join("ana", { room: session.room, identity: ana, name: "Ana", attributes: { state: "live" } });
      await page.getByTestId("feed-focus").locator(`[data-identity="${ana}"]`).waitFor({ timeout: 30_000 });

      await row(page, ana).getByRole("button", { name: "Approve" }).click();
      await row(page, ana).getByRole("button", { name: "Withdraw" }).waitFor({ timeout: 15_000 });
      expect((await sessions()).find((s) => s.id === session.id)!.participants[0].approved).toBe(true);
      await tile(page, ana).getByText("not approved").waitFor({ state: "detached" });
      await row(page, ana).getByRole("button", { name: "Withdraw" }).click();
      await row(page, ana).getByRole("button", { name: "Approve" }).waitFor({ timeout: 15_000 });

      // A failed action says so and changes nothing; the next one clears the text.
      const approve = `/guilds/${GUILD}/capture-sessions/${session.id}/participants/300000000000000001/approve`;
      await suite.service.control("POST", "/_control/fail", { method: "POST", path: approve, status: 500, body: { error: "boom" }, times: 1 });
      await row(page, ana).getByRole("button", { name: "Approve" }).click();
      await expect.poll(async () => (await requests("POST", approve)).length).toBe(2);
      expect(await page.getByTestId("session-action-error").textContent({ timeout: 15_000 })).toBe("That did not go through. boom");
      expect((await sessions()).find((s) => s.id === session.id)!.participants[0].approved).toBe(false);
      await screenshot(page, "game-capture-action-failed.png");
      const newKey = `/guilds/${GUILD}/capture-sessions/${session.id}/obs-key`;
      await suite.service.control("POST", "/_control/fail", { method: "POST", path: newKey, status: 500, raw: "oops", times: 1 });
      await page.getByTestId("links-panel").getByRole("button", { name: "Show OBS links (new key)" }).click();
      await page.getByTestId("session-action-error").getByText("That did not go through. Internal Server Error").waitFor({ timeout: 15_000 });

      await row(page, ana).getByRole("button", { name: "Remove player" }).click();
      await row(page, ana).waitFor({ state: "detached", timeout: 15_000 });
      await expect
        .poll(() => players!.events, { timeout: 15_000 })
        .toContainEqual({ event: "disconnected", as: "ana", reason: "PARTICIPANT_REMOVED" });
      await tile(page, ana).waitFor({ state: "detached", timeout: 30_000 });
      await page.getByTestId("grid-empty").getByText("No feeds yet.", { exact: false }).waitFor();
      await page.getByText("Nobody has joined yet.").waitFor();
    });

    it("a failed join leaves no timer of the room running once the page is left", async () => {
      // Every interval the page starts and has not stopped, by its period.
      const watchIntervals = () => {
        const live = new Map<unknown, number>();
        const set = window.setInterval.bind(window);
        const clear = window.clearInterval.bind(window);
        window.setInterval = ((run: TimerHandler, ms?: number, ...rest: unknown[]) => {
          const id = set(run, ms, ...rest);
          live.set(id, ms ?? 0);
          (window as unknown as { __stacks: Record<string, string> }).__stacks ??= {};
          (window as unknown as { __stacks: Record<string, string> }).__stacks[String(id)] = String(ms) + new Error().stack;
          return id;
        }) as typeof window.setInterval;
        window.clearInterval = ((id?: number) => {
          live.delete(id);
          clear(id);
        }) as typeof window.clearInterval;
        (window as unknown as { __intervals: () => number[] }).__intervals = () => [...live.values()];
      };
      const token = `/guilds/${GUILD}/capture-sessions/cs_test1/viewer-token`;
      await suite.service.control("POST", "/_control/fail", { method: "POST", path: token, status: 200, body: { url: process.env.LIVEKIT_URL, token: "not-a-token" } });
      const opened = await openPage(suite.browser, "about:blank", {
        storage: { kuv_desktop_api_url: suite.service.url, kuv_desktop_session_token: "dev-token", kuv_desktop_dashboard_url: DASHBOARD },
      });
      suite.open.push(() => opened.context.close());
      await opened.context.addInitScript(watchIntervals);
      const { page } = opened;
      const running = () => page.evaluate(() => (window as unknown as { __intervals: () => number[] }).__intervals().sort());
      // What runs on every studio page (the music-share sender), before the capture page opens.
      await page.goto(`${suite.dist.url}/#/overview`);
      await page.getByTestId("welcome").waitFor({ timeout: 15_000 });
      const studio = await running();
      await page.evaluate(() => (location.hash = "#/game-capture"));
      await page.getByTestId("room-error").waitFor({ timeout: 30_000 });
      await page.evaluate(() => (location.hash = "#/overview"));
      await page.getByTestId("welcome").waitFor({ timeout: 15_000 });
      await settled(page);
      await expect.poll(running, { timeout: 15_000 }).toEqual(studio);
    });

    it("a web view without WebRTC joins through the program's native viewer, with its failure in red", async () => {
      const { page, context, errors } = await openStudio();
      // As in WebKitGTK built without it: neither name exists; the program's bridge is there.
      await context.addInitScript(() => {
        for (const name of ["RTCPeerConnection", "webkitRTCPeerConnection"]) delete (window as unknown as Record<string, unknown>)[name];
        const fake = (window as unknown as { __fake: { answers: Record<string, unknown> } }).__fake;
        fake.answers["plugin:capture-viewer|join"] = { ok: false, value: "connect: the room said no" };
      });
      await page.reload();
      const error = await page.getByTestId("room-error").textContent({ timeout: 15_000 });
      expect(error).toBe("connect: the room said no");
      const joins = await calls(page, "plugin:capture-viewer|join");
      expect(joins.length).toBeGreaterThan(0);
      expect(joins[0].args).toEqual({ url: expect.stringMatching(/^ws:\/\//), token: expect.any(String) });
      await page.getByTestId("grid-empty").waitFor();
      expect(errors).toEqual([]);
    });

    it("a native viewer whose picture connection ends says so in red and joins again, the old room left", async () => {
      // Where the program's picture socket would be: it takes each connection and drops it.
      const dropping = createServer((socket) => socket.destroy());
      await new Promise<void>((ok) => dropping.listen(0, "127.0.0.1", ok));
      suite.open.push(() => new Promise<void>((ok) => dropping.close(() => ok())));
      const port = (dropping.address() as { port: number }).port;
      const { page, context, errors } = await openStudio();
      await context.addInitScript((pictures) => {
        for (const name of ["RTCPeerConnection", "webkitRTCPeerConnection"]) delete (window as unknown as Record<string, unknown>)[name];
        const fake = (window as unknown as { __fake: { answers: Record<string, unknown> } }).__fake;
        fake.answers["plugin:capture-viewer|join"] = { ok: true, value: { session: 1, pictures, participants: [] } };
      }, `ws://127.0.0.1:${port}/key/1`);
      await page.reload();
      const error = page.getByTestId("room-error").getByText("Live view lost (the picture connection ended).");
      await error.waitFor({ timeout: 15_000 });
      expect(await error.evaluate((e) => getComputedStyle(e).color)).toMatch(/rgb\(251, 113, 133\)/);
      await expect.poll(async () => (await calls(page, "plugin:capture-viewer|join")).length, { timeout: 15_000 }).toBeGreaterThan(1);
      // Each room was left before the next join.
      const order = (await calls(page, "plugin:capture-viewer|")).map((c) => c.cmd.split("|")[1]).filter((c) => c !== "tiles");
      expect(order.slice(0, 3)).toEqual(["join", "leave", "join"]);
      await screenshot(page, "game-capture-native-lost.png");
      expect(errors).toEqual([]);
    });

    it.each([
      ["refused: no room, and the failure said", { status: 500, body: { error: "no token" } }, null, "no token"],
      ["without a token: no room, and the failure said", { status: 200, body: { url: "ws://127.0.0.1:9" } }, null, "The server sent an unexpected answer."],
      ["for a server that is not there: the connection failure in red", { status: 200, body: { url: "ws://127.0.0.1:9", token: "x.y.z" } }, /./, null],
    ])("a viewer token %s", async (_name, answer, error, said) => {
      await suite.service.control("POST", "/_control/fail", { method: "POST", path: `/guilds/${GUILD}/capture-sessions/cs_test1/viewer-token`, ...answer });
      const { page, errors } = await openStudio({}, { clock: !error });
      if (said) {
        // Not "no feeds yet": the view could not be opened, and nothing joins by itself.
        await page.getByTestId("viewer-token-failed").getByText(said).waitFor({ timeout: 15_000 });
        expect(await page.getByTestId("grid-empty").count()).toBe(0);
      } else await page.getByTestId("grid-empty").waitFor({ timeout: 15_000 });
      if (error) {
        const text = await page.getByTestId("room-error").textContent({ timeout: 45_000 });
        expect(text).toMatch(error);
        expect(await page.getByTestId("room-error").evaluate((e) => getComputedStyle(e).color)).toMatch(/rgb\(251, 113, 133\)/);
      } else {
        await suite.service.waitForRequests("POST", `/guilds/${GUILD}/capture-sessions/cs_test1/viewer-token`, 1);
        await page.clock.runFor(REFRESHES_MS);
        await settled(page);
        expect(await page.getByTestId("room-error").count()).toBe(0);
      }
      expect(errors).toEqual([]);
    });
  });
});
