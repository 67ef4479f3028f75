// The capture join page in Chromium: service double for the service, fake bridge for the native side.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { calls, emit, openPage, useTestBed, waitForCall, type FakeBridgeConfig } from "./harness";

// The join needs LiveKit settings to mint a token; the fake bridge never connects with it, so any
// key will do when no LiveKit peer runs.
process.env.LIVEKIT_URL ??= "ws://127.0.0.1:7880";
process.env.LIVEKIT_API_KEY ??= "devkey";
process.env.LIVEKIT_API_SECRET ??= "devsecret-devsecret-devsecret-devsecret";

const bed = useTestBed();

type Win = { hwnd: number; pid: number; exe: string; path: string; title: string; game: string | null; reason: string; width: number; height: number; minimized: boolean };

const win = (hwnd: number, over: Partial<Win> = {}): Win => ({
  hwnd,
  pid: 4000 + hwnd,
  exe: `game${hwnd}.exe`,
  path: `C:\\Games\\steamapps\\common\\Game${hwnd}\\Game${hwnd}.exe`,
  title: `Game ${hwnd}`,
  game: null,
  reason: "library",
  width: 1920,
  height: 1080,
  minimized: false,
  ...over,
});

/** `clock`: the page's time is Playwright's, moved on by the test. */
async function openCapture(query: string, windows: Win[] = [win(1)], config: FakeBridgeConfig = {}, { clock = false } = {}) {
  const storage = { kuv_desktop_api_url: bed.service.url, kuv_desktop_session_token: "dev-token", ...config.storage };
  const answers = { "capture_list_games": { ok: true, value: windows }, ...config.answers };
  const url = `${bed.dist.url}/#/capture${query}`;
  const opened = await openPage(bed.browser, clock ? "about:blank" : url, { ...config, storage, answers });
  bed.open.push(() => opened.context.close());
  if (clock) {
    await opened.page.clock.install();
    opened.errors.length = 0; // the bridge cannot seed storage on about:blank
    await opened.page.goto(url);
  }
  return opened;
}

// Longer than a few of the page's 3 s scan periods.
const SCANS_MS = 10_000;

/** Resolves once a request the page makes now has come back: one set off before it was sent. */
const roundTrip = (page: Page) => page.evaluate((url) => fetch(url).then(() => undefined), `${bed.service.url}/_control/requests`);

const setWindows = (page: Page, windows: Win[]) =>
  page.evaluate((value) => {
    (window as unknown as { __fake: { answers: Record<string, unknown> } }).__fake.answers["capture_list_games"] = { ok: true, value };
  }, windows);

const setAnswer = (page: Page, cmd: string, reply: { ok: boolean; value: unknown }) =>
  page.evaluate(([c, r]) => {
    (window as unknown as { __fake: { answers: Record<string, unknown> } }).__fake.answers[c as string] = r;
  }, [cmd, reply] as const);

async function requests(method: string, path: string) {
  const all = (await bed.service.control("GET", "/_control/requests")) as Array<{ method: string; path: string; body: unknown }>;
  return all.filter((r) => r.method === method && r.path === path);
}

async function scans(page: Page) {
  return (await calls(page, "capture_list_games")).length;
}

async function screenshot(page: Page, name: string) {
  const dir = process.env.KUV_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.setViewportSize({ width: 1280, height: 1000 }); // the whole form, which scrolls at 720
  await page.screenshot({ path: join(dir, name) });
}

// Lets the page handle what was just sent and paint, so a check after it sees the outcome.
const rendered = (page: Page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));

const settle = (page: Page, cmd: string, ok: boolean, value: unknown) =>
  page.evaluate(
    ([c, o, v]) => (window as unknown as { __fake: { settle: (c: string, ok: boolean, v: unknown) => void } }).__fake.settle(c as string, o as boolean, v),
    [cmd, ok, value] as const,
  );

const startButton = (page: Page) => page.getByRole("button", { name: "Start game capture" });

async function consentAndStart(page: Page) {
  await page.getByLabel("I understand and agree").check({ timeout: 15_000 });
  await startButton(page).click();
}

describe("joining", () => {
  it("upper-cases the code, shows the session and starts the capture on the chosen window", async () => {
    const windows = [win(7, { game: "KUV Test Game", reason: "known" }), win(8, { title: "", minimized: true, reason: "gamebar" })];
    const { page, errors } = await openCapture("?code=test1&team=Red", windows);
    await page.getByTestId("capture-title").getByText("Test Cup").waitFor({ timeout: 15_000 });
    expect(await page.getByTestId("capture-guild").textContent()).toBe("KUV Test Server");
    await page.getByText("The organizers of KUV Test Server see it live; the public stream runs with a delay.").waitFor();
    await page.getByText("game7.exe · known game · 1920×1080").waitFor();
    await page.getByText("game8.exe · recognised by Windows · Game minimized").waitFor();
    expect(await page.getByRole("radio", { name: /KUV Test Game/ }).isChecked()).toBe(true);
    expect(await page.getByPlaceholder("Team (optional)").inputValue()).toBe("Red");
    expect(await startButton(page).isDisabled()).toBe(true); // no consent yet
    await screenshot(page, "capture-inactive.png");

    await page.getByRole("radio", { name: /game8\.exe/ }).check();
    await consentAndStart(page);
    const [start] = await waitForCall(page, "capture_start");
    const [post] = await requests("POST", "/capture/join/TEST1");
    expect(post.body).toEqual({ consentVersion: "2024-01", source: "app", team: "Red" });
    expect(await requests("GET", "/capture/join/TEST1")).toHaveLength(1);
    expect(start.args).toMatchObject({ hwnd: 8, path: windows[1].path, url: process.env.LIVEKIT_URL });
    expect(String(start.args.token).split(".")).toHaveLength(3);

    // Live at once, with no size until a status brings one.
    expect(await page.getByTestId("capture-state").textContent({ timeout: 15_000 })).toBe("You're live for the organizers");
    expect(await page.getByTestId("capture-game").textContent()).toBe("game8.exe");
    expect(await page.getByTestId("capture-size").textContent()).toBe("…");
    await emit(page, "capture-status", { state: "live", fps: 0, width: 0, height: 0, message: null });
    expect(await page.getByTestId("capture-size").textContent()).toBe("…");
    await emit(page, "capture-status", { state: "live", fps: 30, width: 1920, height: 1080, message: null });
    await page.getByTestId("capture-size").getByText("1920×1080 · 30 fps").waitFor();
    await page.getByText("Black screen in the regie?", { exact: false }).waitFor();
    await screenshot(page, "capture-active.png");
    expect(errors).toEqual([]);
  });

  it.each([
    ["only blanks: left out", "%20%20%20", undefined, "   "],
    ["trimmed", "%20Blue%20Team%20", "Blue Team", " Blue Team "],
    ["cut to 40 characters", "x".repeat(50), "x".repeat(40), "x".repeat(40)],
    ["missing", "", undefined, ""],
  ])("team %s", async (_name, team, sent, field) => {
    const { page } = await openCapture(`?code=TEST1${team ? `&team=${team}` : ""}`);
    expect(await page.getByPlaceholder("Team (optional)").inputValue({ timeout: 15_000 })).toBe(field);
    await page.getByPlaceholder("Team (optional)").pressSequentially("yz");
    // The field refuses characters past 40.
    expect((await page.getByPlaceholder("Team (optional)").inputValue()).length).toBeLessThanOrEqual(40);
    await page.getByPlaceholder("Team (optional)").fill(field);
    await consentAndStart(page);
    await waitForCall(page, "capture_start");
    const [post] = await requests("POST", "/capture/join/TEST1");
    expect(post.body).toEqual(sent === undefined ? { consentVersion: "2024-01", source: "app" } : { consentVersion: "2024-01", source: "app", team: sent });
  });

  it.each([
    ["an unknown code", "?code=nope", null],
    ["a closed session", "?code=gone", { GONE: { name: "Old Cup", guildName: "KUV Test Server", guildIconUrl: null, consentVersion: "1", room: "r", closed: true } }],
    ["no code", "?team=Red", null],
    ["a dot segment", "?code=..", null],
  ])("%s shows the invalid text only", async (_name, query, sessions) => {
    if (sessions) await bed.service.control("PUT", "/_control/state", { captureSessions: sessions });
    const { page } = await openCapture(query);
    expect(await page.getByTestId("capture-invalid").textContent({ timeout: 15_000 })).toBe("This invite link is invalid or the session has ended.");
    expect(await page.getByText("Games found on this PC").count()).toBe(0);
  });

  // Only the service calling the invitation unknown or over makes the link invalid.
  it.each([
    ["a server error", { status: 500, raw: "oops" }, "Internal Server Error"],
    ["a dropped connection", { reset: true }, "Cannot reach the server. Check your internet connection."],
    ["an answer that is not an invitation", { status: 200, body: { hello: 1 } }, "The server sent an unexpected answer."],
  ])("%s loading the invitation shows a failure with a retry, not the invalid text, and is not retried by itself", async (name, failure, detail) => {
    // Not counted down: Chromium sends a request again by itself when a reused connection drops.
    await bed.service.control("POST", "/_control/fail", { method: "GET", path: "/capture/join/TEST1", ...failure });
    const { page } = await openCapture("?code=TEST1", [win(1)], {}, { clock: true });
    const failed = page.getByTestId("capture-load-failed");
    await failed.getByText("Could not load this invitation.").waitFor({ timeout: 15_000 });
    await failed.getByText(detail, { exact: false }).waitFor();
    expect(await page.getByTestId("capture-invalid").count()).toBe(0);
    await screenshot(page, `capture-load-failed-${name.replaceAll(" ", "-")}.png`);
    await page.clock.runFor(SCANS_MS);
    await roundTrip(page);
    const tries = (await requests("GET", "/capture/join/TEST1")).length;
    expect(tries).toBeLessThanOrEqual(2);
    await bed.service.control("DELETE", "/_control/fail");
    await failed.getByRole("button", { name: "Try again" }).click();
    await page.getByTestId("capture-title").getByText("Test Cup").waitFor({ timeout: 15_000 });
  });

  it("shows a failed join or start in red and lets the player try again", async () => {
    await bed.service.control("POST", "/_control/fail", { method: "POST", path: "/capture/join/TEST1", status: 403, body: { error: "You are not on the team list" }, times: 1 });
    const { page } = await openCapture("?code=TEST1", [win(1)], { answers: { capture_start: { ok: false, value: "connect: could not reach the room" } } });
    await consentAndStart(page);
    expect(await page.getByTestId("capture-error").textContent({ timeout: 15_000 })).toBe("You are not on the team list");
    expect(await page.getByTestId("capture-error").evaluate((e) => getComputedStyle(e).color)).toMatch(/rgb\(251, 113, 133\)/);
    expect(await calls(page, "capture_start")).toEqual([]);

    await startButton(page).click();
    await page.getByTestId("capture-error").getByText("connect: could not reach the room").waitFor({ timeout: 15_000 });
    await page.getByTestId("capture-inactive").waitFor();

    await setAnswer(page, "capture_start", { ok: true, value: null });
    await startButton(page).click();
    await page.getByTestId("capture-active").waitFor({ timeout: 15_000 });
    expect(await page.getByTestId("capture-error").count()).toBe(0);
  });

  it("a failed start shows only its error, whatever the teardown of that start reports", async () => {
    const { page } = await openCapture("?code=TEST1", [win(1)], { answers: { capture_start: { defer: true } } });
    await consentAndStart(page);
    await waitForCall(page, "capture_start");
    // The room of the start closes again: its end can be reported before and after the rejection.
    const ended = { state: "ended", fps: 0, width: 0, height: 0, message: "ClientInitiated" };
    await emit(page, "capture-status", ended);
    await settle(page, "capture_start", false, "Failed to convert item to `GraphicsCaptureItem`");
    await page.getByTestId("capture-error").getByText("Failed to convert item to `GraphicsCaptureItem`").waitFor({ timeout: 15_000 });
    await emit(page, "capture-status", ended);
    await emit(page, "capture-status", { state: "live", fps: 0, width: 0, height: 0, message: null });
    await rendered(page);
    expect(await page.getByTestId("capture-ended").count()).toBe(0);
    expect(await page.getByTestId("capture-active").count()).toBe(0);
    await screenshot(page, "capture-start-failed.png");

    // The next start that works is live, and its statuses count again.
    await setAnswer(page, "capture_start", { ok: true, value: null });
    await startButton(page).click();
    await page.getByTestId("capture-active").waitFor({ timeout: 15_000 });
    await emit(page, "capture-status", { state: "live", fps: 30, width: 1920, height: 1080, message: null });
    await page.getByTestId("capture-size").getByText("1920×1080 · 30 fps").waitFor();
  });

  it("a start whose room ended the capture before it answered ends up on the end, however the program tells it", async () => {
    const { page } = await openCapture("?code=TEST1", [win(1)], { answers: { capture_start: { defer: true } } });
    const removed = { state: "ended", fps: 0, width: 0, height: 0, message: "ParticipantRemoved" };
    // The "ended" comes while the start is in flight, and the start then answers success.
    await consentAndStart(page);
    await waitForCall(page, "capture_start");
    await emit(page, "capture-status", removed);
    await settle(page, "capture_start", true, null);
    await page.getByTestId("capture-ended").waitFor({ timeout: 15_000 });
    expect(await page.getByTestId("capture-active").count()).toBe(0);
    await screenshot(page, "capture-start-ended.png");

    // The start answers the end itself.
    await startButton(page).click();
    await page.waitForFunction(() => (window as unknown as { __fake: { calls: Array<{ cmd: string }> } }).__fake.calls.filter((c) => c.cmd === "capture_start").length === 2);
    await settle(page, "capture_start", false, "the room ended the capture: ParticipantRemoved");
    await page.getByTestId("start-capture").getByText("Start game capture").waitFor({ timeout: 15_000 });
    expect(await page.getByTestId("capture-ended").count()).toBe(1);
    expect(await page.getByTestId("capture-active").count()).toBe(0);
    expect(await page.getByTestId("capture-error").count()).toBe(0);
  });

  it("shows the loading text on the button while a start is in flight and ignores a second press", async () => {
    const { page } = await openCapture("?code=TEST1", [win(1)], { answers: { capture_start: { defer: true } } });
    await consentAndStart(page);
    await waitForCall(page, "capture_start");
    const busy = page.getByTestId("start-capture");
    expect(await busy.textContent()).toBe("Loading…");
    expect(await busy.isDisabled()).toBe(true);
    await page.evaluate(() => (window as unknown as { __fake: { settle: (c: string, ok: boolean, v: unknown) => void } }).__fake.settle("capture_start", true, null));
    await page.getByTestId("capture-active").waitFor({ timeout: 15_000 });
    expect(await requests("POST", "/capture/join/TEST1")).toHaveLength(1);
  });
});

describe("game list", () => {
  it("keeps the selection while its window is listed, moves it to the first when it goes, and disables start with no games", async () => {
    const { page } = await openCapture("?code=TEST1", [win(1), win(2), win(3)]);
    await page.getByRole("radio", { name: /Game 2/ }).check({ timeout: 15_000 });
    await page.getByLabel("I understand and agree").check();

    await setWindows(page, [win(3), win(2)]);
    await page.getByRole("button", { name: "Search again" }).click();
    await page.waitForFunction(() => document.querySelectorAll('input[name="game"]').length === 2);
    expect(await page.getByRole("radio", { name: /Game 2/ }).isChecked()).toBe(true);

    await setWindows(page, [win(4), win(3)]);
    await page.getByRole("button", { name: "Search again" }).click();
    await page.getByText("game4.exe · game library · 1920×1080").waitFor();
    expect(await page.getByRole("radio", { name: /Game 4/ }).isChecked()).toBe(true);

    await setWindows(page, []);
    await page.getByRole("button", { name: "Search again" }).click();
    await page.getByText("No game found yet. Start your game — it's picked up automatically.").waitFor();
    expect(await startButton(page).isDisabled()).toBe(true);

    // A game that shows up later is picked up by the timer and selected.
    await setWindows(page, [win(5)]);
    await page.getByText("game5.exe · game library · 1920×1080").waitFor({ timeout: 15_000 });
    expect(await startButton(page).isEnabled()).toBe(true);
  });

  it("a rejected scan keeps the list it had", async () => {
    const { page } = await openCapture("?code=TEST1", [win(1)]);
    await page.getByText("game1.exe · game library · 1920×1080").waitFor({ timeout: 15_000 });
    await setAnswer(page, "capture_list_games", { ok: false, value: "boom" });
    const before = await scans(page);
    await page.getByRole("button", { name: "Search again" }).click();
    await page.waitForFunction((n) => (window as unknown as { __fake: { calls: Array<{ cmd: string }> } }).__fake.calls.filter((c) => c.cmd === "capture_list_games").length > n, before);
    expect(await page.getByRole("radio", { name: /Game 1/ }).isChecked()).toBe(true);
  });

  it("fetches the known games once per run of the dashboard and passes them on unchanged", async () => {
    const { page } = await openCapture("?code=TEST1");
    await page.waitForFunction(() => (window as unknown as { __fake: { calls: Array<{ cmd: string }> } }).__fake.calls.filter((c) => c.cmd === "capture_list_games").length >= 2, null, { timeout: 15_000 });
    const [first] = await calls(page, "capture_list_games");
    expect(first.args.known).toEqual([
      ["steamapps/common/kuvtestgame/", "KUV Test Game"],
      ["minecraft", "Minecraft"],
    ]);

    // A change on the service, and a new mount of the page, change nothing in this run.
    await bed.service.control("PUT", "/_control/state", { games: [["other.exe", "Other"]] });
    await page.evaluate(() => (location.hash = "#/overview"));
    await page.getByTestId("welcome").waitFor({ timeout: 15_000 });
    const before = await scans(page);
    await page.evaluate(() => (location.hash = "#/capture?code=TEST1"));
    await page.waitForFunction((n) => (window as unknown as { __fake: { calls: Array<{ cmd: string }> } }).__fake.calls.filter((c) => c.cmd === "capture_list_games").length > n, before, { timeout: 15_000 });
    expect((await calls(page, "capture_list_games")).at(-1)!.args.known).toEqual(first.args.known);
    expect(await requests("GET", "/capture/games")).toHaveLength(1);

    // A reload is a new run.
    await page.reload();
    await page.waitForFunction(() => (window as unknown as { __fake: { calls: Array<{ cmd: string }> } }).__fake.calls.some((c) => c.cmd === "capture_list_games"), null, { timeout: 15_000 });
    expect((await calls(page, "capture_list_games"))[0].args.known).toEqual([["other.exe", "Other"]]);
    expect(await requests("GET", "/capture/games")).toHaveLength(2);
  });

  it("a failing known-games fetch gives an empty list for the rest of the run", async () => {
    await bed.service.control("POST", "/_control/fail", { method: "GET", path: "/capture/games", status: 500, times: 1 });
    const { page } = await openCapture("?code=TEST1");
    await page.waitForFunction(() => (window as unknown as { __fake: { calls: Array<{ cmd: string }> } }).__fake.calls.filter((c) => c.cmd === "capture_list_games").length >= 2, null, { timeout: 15_000 });
    for (const c of await calls(page, "capture_list_games")) expect(c.args.known).toEqual([]);
    expect(await requests("GET", "/capture/games")).toHaveLength(1);
  });
});

describe("running capture", () => {
  async function live(windows: Win[] = [win(1)], options: { clock?: boolean } = {}) {
    const opened = await openCapture("?code=TEST1", windows, {}, options);
    await consentAndStart(opened.page);
    await opened.page.getByTestId("capture-active").waitFor({ timeout: 15_000 });
    return opened;
  }

  it("labels each state, pauses and resumes through the native side", async () => {
    const { page } = await live([win(1)], { clock: true });
    const scansWhileLive = await scans(page);

    await emit(page, "capture-status", { state: "waiting", fps: 0, width: 0, height: 0, message: null });
    await page.getByTestId("capture-state").getByText("Connecting…").waitFor();
    await page.getByText("Your game closed — waiting for it to start again, then capture continues automatically.").waitFor();
    expect(await page.getByTestId("capture-size").textContent()).toBe("…");

    await emit(page, "capture-status", { state: "away", fps: 0, width: 1366, height: 768, message: null });
    await page.getByTestId("capture-state").getByText("Game minimized").waitFor();
    expect(await page.getByTestId("capture-waiting").count()).toBe(0);
    expect(await page.getByTestId("capture-size").textContent()).toBe("1366×768 · 0 fps");

    await page.getByRole("button", { name: "Pause" }).click();
    await emit(page, "capture-status", { state: "paused", fps: 0, width: 1366, height: 768, message: null });
    await page.getByTestId("capture-state").getByText("Paused by player").waitFor();
    await page.getByRole("button", { name: "Resume" }).click();
    await page.waitForFunction(() => (window as unknown as { __fake: { calls: Array<{ cmd: string }> } }).__fake.calls.filter((c) => c.cmd === "capture_pause").length === 2);
    expect((await calls(page, "capture_pause")).map((c) => c.args)).toEqual([{ paused: true }, { paused: false }]);

    // Payloads that are not a status change nothing.
    await emit(page, "capture-status", { state: "exploded" });
    await emit(page, "capture-status", "live");
    await page.getByTestId("capture-state").getByText("Paused by player").waitFor();

    // No scans while a capture runs.
    await page.clock.runFor(SCANS_MS);
    expect(await scans(page)).toBe(scansWhileLive);
  });

  it("stops, goes back to the list and shows the ended text when the room reports it", async () => {
    const { page } = await live();
    await emit(page, "capture-status", { state: "live", fps: 30, width: 1280, height: 720, message: null });
    await page.getByTestId("capture-size").getByText("1280×720 · 30 fps").waitFor();
    const before = await scans(page);
    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByTestId("capture-inactive").waitFor();
    expect(await calls(page, "capture_stop")).toHaveLength(1);
    expect(await page.getByTestId("capture-ended").count()).toBe(0);

    // A status sent just before the stop must not bring the live view back.
    await emit(page, "capture-status", { state: "live", fps: 30, width: 1280, height: 720, message: null });
    await emit(page, "capture-status", { state: "ended", fps: 0, width: 1280, height: 720, message: "ClientInitiated" });
    expect(await page.getByTestId("capture-ended").textContent()).toBe("Your capture has stopped.");
    expect(await page.getByTestId("capture-active").count()).toBe(0);
    await page.getByText("game1.exe · game library · 1920×1080").waitFor();
    await page.waitForFunction((n) => (window as unknown as { __fake: { calls: Array<{ cmd: string }> } }).__fake.calls.filter((c) => c.cmd === "capture_list_games").length > n, before, { timeout: 15_000 });

    // And the player can start again.
    await startButton(page).click();
    await page.getByTestId("capture-active").waitFor({ timeout: 15_000 });
    expect(await page.getByTestId("capture-ended").count()).toBe(0);
  });

  it("a room disconnect while live shows the ended text above the list", async () => {
    const { page } = await live();
    await emit(page, "capture-status", { state: "ended", fps: 0, width: 0, height: 0, message: "ServerShutdown" });
    await page.getByTestId("capture-ended").waitFor();
    await page.getByText("Games found on this PC").waitFor();

    // A supervisor tick already under way reports once more after the end: nothing runs any more.
    await emit(page, "capture-status", { state: "live", fps: 0, width: 1920, height: 1080, message: null });
    await emit(page, "capture-status", { state: "away", fps: 0, width: 1920, height: 1080, message: null });
    await rendered(page);
    expect(await page.getByTestId("capture-active").count()).toBe(0);
    expect(await page.getByTestId("capture-ended").textContent()).toBe("Your capture has stopped.");

    // Until the next start, which is live again.
    await startButton(page).click();
    await page.getByTestId("capture-active").waitFor({ timeout: 15_000 });
    await emit(page, "capture-status", { state: "away", fps: 0, width: 1366, height: 768, message: null });
    await page.getByTestId("capture-state").getByText("Game minimized").waitFor();
  });
});

describe("leaving", () => {
  it("stops the capture and the listening even when idle", async () => {
    const { page } = await openCapture("?code=TEST1", [win(1)], {}, { clock: true });
    await page.getByText("Games found on this PC").waitFor({ timeout: 15_000 });
    await page.waitForFunction(() => (window as unknown as { __fake: { listening: (e: string) => boolean } }).__fake.listening("capture-status"));
    expect(await calls(page, "capture_stop")).toEqual([]);
    await page.evaluate(() => (location.hash = "#/overview"));
    await waitForCall(page, "capture_stop");
    await page.waitForFunction(() => !(window as unknown as { __fake: { listening: (e: string) => boolean } }).__fake.listening("capture-status"));
    const before = await scans(page);
    await page.clock.runFor(SCANS_MS);
    expect(await scans(page)).toBe(before);
  });

  it("starts nothing when the page is left while the join request is under way", async () => {
    await bed.service.control("POST", "/_control/fail", { method: "POST", path: "/capture/join/TEST1", hold: true, times: 1 });
    const { page } = await openCapture("?code=TEST1");
    await consentAndStart(page);
    await bed.service.waitForRequests("POST", "/capture/join/TEST1", 1);
    await page.evaluate(() => (location.hash = "#/overview"));
    await waitForCall(page, "capture_stop");
    const answered = page.waitForEvent("requestfinished", (r) => r.method() === "POST" && r.url().endsWith("/capture/join/TEST1"));
    await bed.service.control("POST", "/_control/release", { method: "POST", path: "/capture/join/TEST1" });
    // The join's answer is in; a round trip and a paint later the page has had it.
    await answered;
    await roundTrip(page);
    await rendered(page);
    expect((await calls(page, "capture_")).map((c) => c.cmd).filter((c) => c !== "capture_list_games")).toEqual(["capture_stop"]);
  });

  it("stops a capture whose start finishes after the page was left", async () => {
    const { page } = await openCapture("?code=TEST1", [win(1)], { answers: { capture_start: { defer: true } } });
    await consentAndStart(page);
    await waitForCall(page, "capture_start");
    await page.evaluate(() => (location.hash = "#/overview"));
    await waitForCall(page, "capture_stop");
    await page.evaluate(() => (window as unknown as { __fake: { settle: (c: string, ok: boolean, v: unknown) => void } }).__fake.settle("capture_start", true, null));
    await page.waitForFunction(() => (window as unknown as { __fake: { calls: Array<{ cmd: string }> } }).__fake.calls.filter((c) => c.cmd === "capture_stop").length === 2);
  });

  it("a second invitation while the page is open starts the page afresh for the new code", async () => {
    await bed.service.control("PUT", "/_control/state", {
      captureSessions: { CUP2: { name: "Second Cup", guildName: "Other Server", guildIconUrl: null, consentVersion: "v2", room: "capture-CUP2" } },
    });
    const { page } = await openCapture("?code=TEST1&team=Red");
    await consentAndStart(page);
    await page.getByTestId("capture-active").waitFor({ timeout: 15_000 });

    await emit(page, "deep-link-url", "vedozi://capture?code=cup2&team=Blue");
    await page.getByTestId("capture-title").getByText("Second Cup").waitFor({ timeout: 15_000 });
    expect(await calls(page, "capture_stop")).toHaveLength(1);
    expect(await page.getByPlaceholder("Team (optional)").inputValue()).toBe("Blue");
    expect(await page.getByLabel("I understand and agree").isChecked()).toBe(false);
    await consentAndStart(page);
    await page.getByTestId("capture-active").waitFor({ timeout: 15_000 });
    const [post] = await requests("POST", "/capture/join/CUP2");
    expect(post.body).toEqual({ consentVersion: "v2", source: "app", team: "Blue" });
  });
});

describe("languages", () => {
  it.each([
    ["de", "Was geteilt wird", "Die Veranstalter von KUV Test Server sehen es live; der öffentliche Stream läuft mit Verzögerung."],
    ["ar", "ما الذي تتم مشاركته", "يشاهده منظِّمو KUV Test Server مباشرةً؛ أما البث العام فيُعرض بتأخير."],
  ])("shows the page in %s with the server name put in", async (lng, title, who) => {
    const { page } = await openCapture("?code=TEST1", [win(1)], { storage: { i18nextLng: lng } });
    await page.getByText(title).waitFor({ timeout: 15_000 });
    await page.getByText(who).waitFor();
    expect(await page.getByTestId("capture-page").textContent()).not.toMatch(/\b(consent|app|join|state)\.\w+/);
  });
});
