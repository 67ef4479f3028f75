// The pages in Chromium against a service double that is slow, refuses, drops the connection or
// never answers: every wait ends in the page's failed state with its retry, overlapping saves end
// with the page showing what the service holds, and every failure is said as one.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { npDesignTemplates } from "../../schemas/now-playing-templates";
import { REQUEST_TIMEOUT_MS } from "../../shell/api";
import { SONG_REQUEST_POLL_MS } from "../../song-requests/song-requests";
import { artifactScreenshot, openPage, useTestBed } from "./harness";

// The join page's invitation needs LiveKit settings only to mint a token, which no test here asks for.
process.env.LIVEKIT_URL ??= "ws://127.0.0.1:7880";
process.env.LIVEKIT_API_KEY ??= "devkey";
process.env.LIVEKIT_API_SECRET ??= "devsecret-devsecret-devsecret-devsecret";

const bed = useTestBed();
const control = (method: string, path: string, body?: unknown) => bed.service.control(method, path, body);
const fail = (failure: Record<string, unknown>) => control("POST", "/_control/fail", failure);
const release = (method: string, path: string) => control("POST", "/_control/release", { method, path });

const G1 = "200000000000000001";
const G2 = "200000000000000002";
const WAIT = { timeout: 15_000 };
const CONFIG = `/guilds/${G1}/song-requests-config`;
const NP_CONFIG = `/guilds/${G1}/now-playing-config`;
const SONG_CONFIG = { enabled: false, commandName: "!sr", maxQueueLength: 20, subOnlyMode: false, requireModApproval: false, overlayWidgetId: null };

/** `clock`: the page's time is Playwright's, moved on by the test. */
async function open(hash: string, { lng = "en", clock = false } = {}) {
  const storage = { kuv_desktop_api_url: bed.service.url, kuv_desktop_session_token: "dev-token", i18nextLng: lng };
  const url = `${bed.dist.url}/${hash}`;
  const opened = await openPage(bed.browser, clock ? "about:blank" : url, { storage });
  bed.open.push(() => opened.context.close());
  if (clock) {
    await opened.page.clock.install();
    opened.errors.length = 0; // the bridge cannot seed storage on about:blank
    await opened.page.goto(url);
  }
  return opened;
}

/** Resolves once a request the page makes now has come back and the page has painted since. */
const settled = (page: Page) =>
  page.evaluate(async (url) => {
    await fetch(url);
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  }, `${bed.service.url}/_control/requests`);

/**
 * A page that sends a later save while an earlier one is on its way gets the later one's refusal
 * first, as from a slow save and a quick refusal: the test waits for it before the slow one goes on.
 */
async function refusedFirstIfSent(page: Page, path: string, refusal: Locator) {
  await settled(page);
  if ((await bed.service.requests("PUT", path)).length > 1) await refusal.waitFor(WAIT);
}

const serviceConfig = async (path: string) =>
  (await (await fetch(bed.service.url + path, { headers: { Authorization: "Bearer dev-token" } })).json()) as Record<string, unknown>;

describe("a service that never answers", () => {
  type Case = { name: string; hash: string; path: string; failed: (p: Page) => Locator; after: (p: Page) => Locator; retry?: string };
  const cases: Case[] = [
    { name: "sign-in", hash: "#/overview", path: "/auth/me", failed: (p) => p.getByTestId("session-error"), after: (p) => p.getByTestId("welcome") },
    { name: "server list", hash: "#/song-requests", path: "/guilds", failed: (p) => p.getByTestId("guilds-load-failed"), after: (p) => p.getByTestId("song-requests-page") },
    { name: "song request settings", hash: "#/song-requests", path: CONFIG, failed: (p) => p.getByTestId("song-requests-load-failed"), after: (p) => p.getByTestId("song-requests-settings") },
    {
      name: "song request list",
      hash: "#/song-requests",
      path: `/guilds/${G1}/song-requests`,
      failed: (p) => p.getByTestId("song-requests-list-failed"),
      after: (p) => p.getByText("No requests yet", { exact: false }),
    },
    {
      name: "now playing",
      hash: "#/now-playing",
      path: NP_CONFIG,
      failed: (p) => p.getByTestId("np-load-failed"),
      after: (p) => p.getByTestId("now-playing-page"),
      retry: "Opnieuw proberen",
    },
    {
      name: "studio sessions",
      hash: "#/game-capture",
      path: `/guilds/${G1}/capture-sessions`,
      failed: (p) => p.getByTestId("sessions-load-failed"),
      after: (p) => p.getByTestId("session-button"),
    },
    { name: "join page", hash: "#/capture?code=TEST1", path: "/capture/join/TEST1", failed: (p) => p.getByTestId("capture-load-failed"), after: (p) => p.getByTestId("capture-page") },
    { name: "studio", hash: "#/game-capture", path: `/guilds/${G1}/capture-access`, failed: (p) => p.getByTestId("capture-access-failed"), after: (p) => p.getByTestId("session-bar") },
  ];

  it.each(cases)("$name: the load ends in its failed state, and its retry loads", async ({ name, hash, path, failed, after, retry = "Try again" }) => {
    // Every load of it hangs, a refresh's too, until the service is back.
    await fail({ method: "GET", path, hang: true });
    const { page, errors } = await open(hash, { clock: true });
    await bed.service.waitForRequests("GET", path, 1);
    await page.clock.runFor(REQUEST_TIMEOUT_MS);
    await failed(page).getByText("The server did not answer in time. Try again.", { exact: false }).waitFor(WAIT);
    await artifactScreenshot(page, `never-answered-${name.replaceAll(" ", "-")}.png`);
    await control("DELETE", "/_control/fail");
    await page.getByRole("button", { name: retry }).first().click();
    await after(page).waitFor(WAIT);
    expect(errors).toEqual([]);
  });
});

describe("overlapping saves", () => {
  it("song requests: a slow accepted save, then a refused one: the page shows what the service holds", async () => {
    await control("PUT", "/_control/state", { songRequests: { [G1]: { config: SONG_CONFIG } } });
    const { page } = await open("#/song-requests");
    const enabled = page.getByRole("switch", { name: "Song requests enabled" });
    const subsOnly = page.getByRole("checkbox", { name: "Subscribers only" });
    await enabled.waitFor(WAIT);

    await fail({ method: "PUT", path: CONFIG, hold: true, times: 1 });
    await enabled.click();
    await bed.service.waitForRequests("PUT", CONFIG, 1);
    await fail({ method: "PUT", path: CONFIG, status: 400, body: { error: "Not now" }, times: 1 });
    await subsOnly.click();
    const refusal = page.getByTestId("song-requests-field-error").getByText("Not now");
    await refusedFirstIfSent(page, CONFIG, refusal);
    await release("PUT", CONFIG);
    await refusal.waitFor(WAIT);
    await settled(page);

    const held = await serviceConfig(CONFIG);
    expect([held.enabled, held.subOnlyMode]).toEqual([true, false]);
    expect(await enabled.getAttribute("aria-checked")).toBe("true");
    expect(await subsOnly.isChecked()).toBe(false);
    await artifactScreenshot(page, "overlapping-saves-song-requests.png");
  });

  it("now playing: hide slow and accepted, show again refused: the button says hidden, as the service has it", async () => {
    const { page } = await open("#/now-playing", { lng: "nl" });
    await page.getByTestId("now-playing-page").waitFor(WAIT);
    await fail({ method: "PUT", path: NP_CONFIG, hold: true, times: 1 });
    await page.getByRole("button", { name: "Verbergen op stream" }).click();
    await bed.service.waitForRequests("PUT", NP_CONFIG, 1);
    await fail({ method: "PUT", path: NP_CONFIG, status: 400, body: { error: "Even niet" }, times: 1 });
    await page.getByRole("button", { name: "Weer tonen op stream" }).click();
    const refusal = page.getByTestId("np-flash").getByText("Even niet");
    await refusedFirstIfSent(page, NP_CONFIG, refusal);
    await release("PUT", NP_CONFIG);
    await refusal.waitFor(WAIT);
    await settled(page);

    expect((await serviceConfig(NP_CONFIG)).hiddenOnStream).toBe(true);
    await page.getByRole("button", { name: "Weer tonen op stream" }).waitFor(WAIT);
    expect(await page.getByTestId("np-status").innerText()).toBe("Verborgen op stream");
  });

  it("now playing: a number refused while its field has focus: the field shows what the service holds", async () => {
    const { page } = await open("#/now-playing", { lng: "nl" });
    await page.getByTestId("now-playing-page").waitFor(WAIT);
    await page.getByRole("tab", { name: "Gedrag" }).click();
    const field = page.getByRole("spinbutton", { name: "Hoe lang in beeld" });
    const held = (await serviceConfig(NP_CONFIG)).popupLengthSeconds;
    await fail({ method: "PUT", path: NP_CONFIG, status: 400, body: { error: "Even niet" }, times: 1 });
    await field.fill("30");
    await page.getByTestId("np-flash").getByText("Even niet").waitFor(WAIT);
    await settled(page);

    expect((await serviceConfig(NP_CONFIG)).popupLengthSeconds).toBe(held);
    expect(await field.evaluate((input) => input === document.activeElement)).toBe(true);
    expect(await field.inputValue()).toBe(String(held));
  });

  it("two design deletes, the first slow: neither design comes back", async () => {
    const layout = npDesignTemplates[0].build();
    const designs = ["one", "two"].map((id) => ({ id, name: `Design ${id}`, settings: { layout } }));
    await control("PUT", "/_control/state", { nowPlaying: { [G1]: { designs } } });
    const { page } = await open("#/now-playing#designs", { lng: "nl" });
    const saved = page.getByTestId("np-saved-designs").getByTestId("np-design-card");
    await saved.first().waitFor(WAIT);
    const first = `/guilds/${G1}/now-playing-designs/one`;
    await fail({ method: "DELETE", path: first, hold: true, times: 1 });
    await page.locator('[data-name="Design one"]').hover();
    await page.getByRole("button", { name: "Design one: Verwijderen" }).click();
    await bed.service.waitForRequests("DELETE", first, 1);
    await page.locator('[data-name="Design two"]').hover();
    await page.getByRole("button", { name: "Design two: Verwijderen" }).click();
    await bed.service.waitForRequests("DELETE", `/guilds/${G1}/now-playing-designs/two`, 1);
    await page.locator('[data-name="Design two"]').waitFor({ state: "detached", ...WAIT });
    await release("DELETE", first);
    await page.locator('[data-name="Design one"]').waitFor({ state: "detached", ...WAIT });
    await settled(page);
    expect(await saved.count()).toBe(0);
    expect(await serviceConfig(`/guilds/${G1}/now-playing-designs`)).toEqual([]);
  });

  it("a save refused after the server changed is said with its server's name, never as the new server's", async () => {
    await control("PUT", "/_control/state", {
      songRequests: { [G1]: { config: SONG_CONFIG }, [G2]: { config: { ...SONG_CONFIG, commandName: "!second" } } },
    });
    const { page } = await open("#/song-requests");
    const enabled = page.getByRole("switch", { name: "Song requests enabled" });
    await enabled.waitFor(WAIT);
    await fail({ method: "PUT", path: CONFIG, hold: true, status: 503, body: { error: "Busy" }, times: 1 });
    await enabled.click();
    await bed.service.waitForRequests("PUT", CONFIG, 1);
    await page.getByTestId("guild-select").selectOption(G2);
    await page.getByLabel("Command").and(page.locator("[value='!second']")).waitFor(WAIT);

    await release("PUT", CONFIG);
    const notice = page.getByTestId("other-server-failure");
    await notice.getByText("A change for KUV Test Server was not saved: Busy").waitFor(WAIT);
    await artifactScreenshot(page, "save-for-another-server-failed.png");
    await settled(page);
    expect(await page.getByTestId("song-requests-field-error").count()).toBe(0);
    expect(await page.getByTestId("song-requests-save-state").count()).toBe(0);
    expect(await enabled.getAttribute("aria-checked")).toBe("false");

    // This server's own save is its own: saved, and shown as the service holds it.
    await enabled.click();
    await page.getByTestId("song-requests-save-state").getByText("Saved!").waitFor(WAIT);
    expect((await serviceConfig(`/guilds/${G2}/song-requests-config`)).enabled).toBe(true);
    expect((await serviceConfig(CONFIG)).enabled).toBe(false);
    await notice.getByRole("button", { name: "Dismiss" }).click();
    await notice.waitFor({ state: "detached", timeout: 15_000 });
  });
});

describe("failures said as failures", () => {
  it("a 401 from a background refresh goes back to the sign-in screen", async () => {
    const { page } = await open("#/song-requests", { clock: true });
    await page.getByTestId("song-requests-settings").waitFor(WAIT);
    await fail({ method: "GET", path: `/guilds/${G1}/song-requests`, status: 401, body: { error: "Not signed in" } });
    await page.clock.runFor(SONG_REQUEST_POLL_MS);
    await page.getByTestId("sign-in").waitFor(WAIT);
    expect(await page.evaluate(() => localStorage.getItem("kuv_desktop_session_token"))).toBeNull();
    expect(await page.getByTestId("user-name").count()).toBe(0);
  });

  it.each([
    ["song requests", "#/song-requests", "song-requests-page"],
    ["now playing", "#/now-playing", "now-playing-page"],
    ["the studio", "#/game-capture", "game-capture"],
  ])("a failed server list on %s is a failure with a retry, not an empty list", async (_name, hash, page_) => {
    await fail({ method: "GET", path: "/guilds", status: 500, body: { error: "Database down" }, times: 1 });
    const { page, errors } = await open(hash);
    await page.getByTestId("guilds-load-failed").getByText("Could not load your servers: Database down").waitFor(WAIT);
    expect(await page.getByTestId("guild-select").locator("option").allInnerTexts()).toEqual(["Servers not loaded"]);
    expect(await page.getByText("No servers yet", { exact: false }).count()).toBe(0);
    await artifactScreenshot(page, `server-list-failed-${hash.slice(2)}.png`);
    await page.getByTestId("guild-error").getByRole("button", { name: "Try again" }).click();
    await page.getByTestId(page_).waitFor(WAIT);
    expect(errors).toEqual([]);
  });

  it("a refused approve says so; the entry stays as the service has it", async () => {
    const entry = { id: "a", status: "PENDING", title: "Song a", url: "https://media.example/a.mp4", requestedBy: "viewer_a" };
    await control("PUT", "/_control/state", { songRequests: { [G1]: { requests: [entry] } } });
    await fail({ method: "POST", path: `/guilds/${G1}/song-requests/a/approve`, status: 409, body: { error: "Queue locked" }, times: 1 });
    const { page } = await open("#/song-requests");
    await page.getByRole("button", { name: "Approve" }).click(WAIT);
    await page.getByTestId("song-requests-action-error").getByText("Could not change this request. Queue locked").waitFor(WAIT);
    await page.getByTestId("song-request-meta").getByText("Pending").waitFor(WAIT);
  });

  it("a failed now-playing history is a failure with a retry, not \"nothing played\"", async () => {
    const history = `/guilds/${G1}/now-playing/history`;
    await fail({ method: "GET", path: history, status: 503, body: { error: "Archief slaapt" }, times: 1 });
    const { page } = await open("#/now-playing", { lng: "nl" });
    const failed = page.getByTestId("np-history-failed");
    await failed.getByText("De geschiedenis kon niet geladen worden.").waitFor(WAIT);
    await failed.getByText("Archief slaapt").waitFor();
    expect(await page.getByText("Nog niets gespeeld", { exact: false }).count()).toBe(0);
    await artifactScreenshot(page, "now-playing-history-failed.png");
    await failed.getByRole("button", { name: "Opnieuw proberen" }).click();
    await page.getByText("Nog niets gespeeld", { exact: false }).waitFor(WAIT);
    expect(await failed.count()).toBe(0);
  });

  it("a failed read of the Spotify connection is a failure with a retry, not \"niet gekoppeld\"", async () => {
    await fail({ method: "GET", path: `/guilds/${G1}/spotify`, status: 502, raw: "<html>gateway</html>", times: 1 });
    const { page } = await open("#/now-playing#sources", { lng: "nl" });
    const failed = page.getByTestId("np-spotify-failed");
    await failed.getByText("De Spotify-koppeling kon niet geladen worden.").waitFor(WAIT);
    await page.getByText("niet geladen", { exact: true }).waitFor();
    expect(await page.getByText("niet gekoppeld", { exact: true }).count()).toBe(0);
    await artifactScreenshot(page, "now-playing-spotify-failed.png");
    await failed.getByRole("button", { name: "Opnieuw proberen" }).click();
    await page.getByTestId("np-spotify-card").waitFor(WAIT);
    await page.getByText("niet gekoppeld", { exact: true }).waitFor();
  });

  it.each([
    ["de", "Zu viele Anfragen. Warte kurz und versuche es erneut."],
    ["ja", "リクエストが多すぎます。少し待ってからもう一度お試しください。"],
    ["ar", "طلبات كثيرة جدًا. انتظر قليلًا ثم حاول مرة أخرى."],
  ])("the shell's fixed texts follow the chosen language (%s), not the browser's", async (lng, text) => {
    const { page } = await open("#/song-requests", { lng });
    await page.getByRole("switch").waitFor(WAIT);
    await fail({ method: "PUT", path: CONFIG, status: 429, times: 1 });
    await page.getByRole("switch").click();
    await page.getByTestId("song-requests-field-error").getByText(text).waitFor(WAIT);
  });

  it("a double click on Popup nu tonen sends one popup", async () => {
    const popup = `/guilds/${G1}/now-playing/popup`;
    const { page } = await open("#/now-playing", { lng: "nl" });
    await page.getByTestId("now-playing-page").waitFor(WAIT);
    await fail({ method: "POST", path: popup, hold: true, times: 1 });
    await page.getByRole("button", { name: "Popup nu tonen" }).dblclick();
    await bed.service.waitForRequests("POST", popup, 1);
    await release("POST", popup);
    await page.getByTestId("np-flash").getByText("Popup verstuurd naar je overlays").waitFor(WAIT);
    await settled(page);
    expect(await bed.service.requests("POST", popup)).toHaveLength(1);
    // Answered, it sends again.
    await page.getByRole("button", { name: "Popup nu tonen" }).click();
    await bed.service.waitForRequests("POST", popup, 2);
  });
});
