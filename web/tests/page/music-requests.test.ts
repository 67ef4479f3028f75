// The requests tab of the now-playing page in Chromium against the service double, on a fixture
// page that hosts it the way the page does.
import { cpSync, mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { buildFixture } from "./fixture-build";
import { serveDir, useTestBed } from "./harness";

const bed = useTestBed({
  serve: async () => {
    const fixture = await buildFixture("requests", { styled: true });
    cpSync(resolve(__dirname, "../../../locales"), join(fixture.dir, "locales"), { recursive: true });
    const site = await serveDir(fixture.dir);
    return {
      url: site.url,
      close: async () => {
        await site.close();
        fixture.remove();
      },
    };
  },
});
const control = (method: string, path: string, body?: unknown) => bed.service.control(method, path, body);

const G1 = "200000000000000001";
const BASE = `/guilds/${G1}/music-requests`;
const REWARDS = `/guilds/${G1}/twitch-channel-point-rewards`;
const WAIT = { timeout: 15_000 };

type Logged = { method: string; path: string; body: unknown };
const seed = (part: Record<string, unknown>) => control("PUT", "/_control/state", { musicRequests: { [G1]: part } });
const fail = (method: string, path: string, status: number, body?: unknown) => control("POST", "/_control/fail", { method, path, status, body, times: 1 });
const logged = async (method: string, path: string) =>
  ((await control("GET", "/_control/requests")) as Logged[]).filter((r) => r.method === method && r.path === path);

async function open({ clock = false } = {}) {
  const context = await bed.browser.newContext({ viewport: { width: 1100, height: 900 } });
  bed.open.push(() => context.close());
  if (clock) await context.clock.install();
  await context.addInitScript((url) => {
    localStorage.setItem("kuv_desktop_api_url", url);
    localStorage.setItem("kuv_desktop_session_token", "dev-token");
    localStorage.setItem("i18nextLng", "nl");
  }, bed.service.url);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${bed.dist.url}/index.html`);
  return { page, errors };
}

async function openTab(options: { clock?: boolean } = {}) {
  const opened = await open(options);
  await opened.page.getByTestId("mr-tab").waitFor(WAIT);
  if (options.clock) {
    // From here on time only moves when the test moves it.
    const now = await opened.page.evaluate(() => Date.now());
    await opened.page.clock.pauseAt(now + 1000);
  }
  return opened;
}

/** Runs the page's clock on and returns the body of the PUT that this lets out. */
async function putAfter(page: Page, ms: number): Promise<unknown> {
  const put = page.waitForRequest((r) => r.method() === "PUT" && r.url().endsWith(BASE), WAIT);
  await page.clock.runFor(ms);
  return (await put).postDataJSON();
}

const flashes = (page: Page) => page.evaluate(() => (window as unknown as { __host: { flashes: Array<{ text: string; tone: string }> } }).__host.flashes);
const lastFlash = async (page: Page) => (await flashes(page)).at(-1);
const waitForFlash = (page: Page, text: string) => page.getByTestId("flash").getByText(text, { exact: true }).waitFor(WAIT);

async function screenshot(page: Page, name: string) {
  const dir = process.env.KUV_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, name), fullPage: true });
}

const command = (page: Page, id: string) => page.locator(`tr[data-command="${id}"]`);
const section = (page: Page, id: string) => page.getByTestId(id);
const positions = (page: Page) => page.getByTestId("mr-position").allTextContents();
const waitingTitles = (page: Page) => page.getByTestId("mr-waiting").locator("li p:first-child").allTextContents();

const track = (id: string, status: string, over: Record<string, unknown> = {}) => ({
  id,
  status,
  title: `Song ${id}`,
  artist: `Artist ${id}`,
  artworkUrl: null,
  requestedBy: `viewer_${id}`,
  via: "CHAT",
  trackId: "",
  durationMs: 185_000,
  ...over,
});

describe("music requests tab", () => {
  it("shows the state, the queue with positions and tags, and hostile texts as text", async () => {
    const hostile = `<img src=x onerror="window.__pwned=1">`;
    await seed({
      enabled: true,
      devices: [
        { id: "d1", name: "KUV-PC", type: "Computer", isActive: true },
        { id: "d2", name: "Telefoon", type: "Smartphone", isActive: false },
      ],
      queue: [
        track("now", "PLAYING", { title: hostile, via: "REWARD" }),
        track("p", "PENDING", { requestedBy: hostile }),
        track("a", "QUEUED", { trackId: "4uLU6hMCjMI75M1A2tKUQC", via: "DASHBOARD" }),
        track("s", "SENT", { durationMs: 65_000 }),
        { title: "no id", status: "QUEUED" },
      ],
    });
    const { page, errors } = await openTab();

    expect(await section(page, "mr-banner").count()).toBe(0);
    await page.getByText("Gedetecteerd: Spotify Premium.", { exact: true }).waitFor();
    expect(await page.getByRole("switch", { name: "Aan", exact: true }).getAttribute("aria-checked")).toBe("true");
    expect(await page.getByRole("combobox", { name: "Afspelen op" }).locator("option").allTextContents()).toEqual([
      "Automatisch (apparaat dat nu speelt)",
      "KUV-PC · Computer (actief)",
      "Telefoon · Smartphone",
    ]);
    expect(await page.locator("tr[data-command]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-command")))).toEqual([
      "play", "request", "skip", "voteskip", "wrongsong", "queue", "pause", "volume", "approve", "bansong",
    ]);
    // The Premium route needs no tags.
    expect(await section(page, "mr-commands").getByText("Premium", { exact: true }).count()).toBe(0);

    const playing = page.getByTestId("mr-playing");
    expect(await playing.locator("p").first().textContent()).toBe(`${hostile} · Artist now`);
    await playing.getByText("Nu · aangevraagd door viewer_now via kanaalpunten", { exact: true }).waitFor();
    await playing.getByRole("button", { name: "Overslaan" }).waitFor();
    expect(await positions(page)).toEqual(["–", "2", "3"]);
    expect(await page.getByTestId("mr-waiting").locator("li p:nth-child(2)").allTextContents()).toEqual([
      `wacht op goedkeuring · ${hostile}`,
      "Studio · viewer_a",
      "naar Spotify · viewer_s",
    ]);
    const rows = page.getByTestId("mr-waiting").locator("li");
    expect(await rows.nth(0).getByRole("button", { name: "Goedkeuren" }).count()).toBe(1);
    expect(await rows.nth(1).getByRole("button", { name: "Goedkeuren" }).count()).toBe(0);
    expect(await rows.nth(1).getByRole("link", { name: "Openen in Spotify" }).getAttribute("href")).toBe("https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC");
    expect(await rows.nth(0).getByRole("link").count()).toBe(0);
    expect(await rows.nth(1).getByText("3:05", { exact: true }).count()).toBe(1);
    expect(await rows.nth(2).getByText("1:05", { exact: true }).count()).toBe(1);

    expect(await page.locator("img[src=x]").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await screenshot(page, "music-requests-queue-route.png");
    expect(errors).toEqual([]);
  });

  it("tidies command names, and sends quick edits as one PUT after each kind's delay", async () => {
    const { page, errors } = await openTab({ clock: true });
    const name = command(page, "request").getByRole("textbox");

    await name.fill("!");
    await name.press("Enter");
    expect(await name.inputValue()).toBe("!sr");

    await name.fill("  !!Song Req  ");
    await name.press("Enter");
    expect(await name.inputValue()).toBe("!songreq");
    await command(page, "request").getByRole("combobox").selectOption("SUBS");
    await command(page, "skip").getByRole("spinbutton").fill("15");
    await command(page, "pause").getByRole("switch").click();
    await page.clock.runFor(499);
    expect(await logged("PUT", BASE)).toEqual([]);
    expect(await putAfter(page, 1)).toEqual({
      settings: { commands: { request: { name: "!songreq", role: "SUBS" }, skip: { cooldownSeconds: 15 }, pause: { enabled: true } } },
    });

    // Numbers wait 600 ms and keep to their limits; a field left empty saves its minimum.
    await page.getByRole("spinbutton", { name: "Max. in de wachtrij" }).fill("999");
    await page.getByRole("spinbutton", { name: "Max. verzoeken per kijker tegelijk" }).fill("");
    await command(page, "voteskip").getByRole("spinbutton", { name: "Binnen seconden" }).fill("3");
    await page.clock.runFor(599);
    expect(await logged("PUT", BASE)).toHaveLength(1);
    expect(await putAfter(page, 1)).toEqual({ settings: { maxQueue: 200, maxPerUser: 1, voteskipWindowSeconds: 10 } });
    // Leaving the field shows what was saved.
    await page.getByRole("spinbutton", { name: "Max. verzoeken per kijker tegelijk" }).blur();
    expect(await page.getByRole("spinbutton", { name: "Max. verzoeken per kijker tegelijk" }).inputValue()).toBe("1");

    // Answers wait 800 ms; choices and the two switches go at once.
    await page.getByRole("textbox", { name: "In de wachtrij", exact: true }).fill("{user}: plek {position}");
    await page.clock.runFor(799);
    expect(await logged("PUT", BASE)).toHaveLength(2);
    expect(await putAfter(page, 1)).toEqual({ settings: { replyQueued: "{user}: plek {position}" } });
    let put = page.waitForRequest((r) => r.method() === "PUT" && r.url().endsWith(BASE), WAIT);
    await page.getByRole("radio", { name: "Altijd" }).click();
    expect((await put).postDataJSON()).toEqual({ settings: { approval: "ALWAYS" } });
    put = page.waitForRequest((r) => r.method() === "PUT" && r.url().endsWith(BASE), WAIT);
    await page.getByRole("switch", { name: "Gepauzeerd", exact: true }).click();
    expect((await put).postDataJSON()).toEqual({ paused: true });

    // The service took all of it.
    await page.clock.resume();
    const state = (await (await fetch(bed.service.url + BASE, { headers: { Authorization: "Bearer dev-token" } })).json()) as {
      paused: boolean;
      settings: { commands: Record<string, { name: string; role: string }>; maxQueue: number; approval: string };
    };
    expect(state).toMatchObject({ paused: true, settings: { maxQueue: 200, approval: "ALWAYS", commands: { request: { name: "!songreq", role: "SUBS" } } } });
    expect(errors).toEqual([]);
  });

  it("flashes the service's refusal of a command name it does not take", async () => {
    const { page } = await openTab();
    const name = command(page, "queue").getByRole("textbox");
    await name.fill(`!${"q".repeat(40)}`);
    await name.blur();
    await waitForFlash(page, "settings: String must contain at most 30 character(s)");
    expect(await lastFlash(page)).toMatchObject({ tone: "bad" });
  });

  it("creates the reward with the form's rules, stores its id, then reloads", async () => {
    await seed({ spotify: { product: "free", canControl: false } });
    const { page, errors } = await openTab();
    const form = section(page, "mr-reward");
    expect(await form.getByRole("combobox", { name: "Wat gebeurt er" }).locator("option").allTextContents()).toEqual([
      "In de wachtrij zetten",
      "Bovenaan de lijst zetten",
      "Naar mods ter goedkeuring",
    ]);
    expect(await form.getByRole("textbox", { name: "Naam beloning" }).inputValue()).toBe("Kies het volgende liedje");
    expect(await form.getByRole("spinbutton", { name: "Cooldown op de beloning" }).inputValue()).toBe("5");

    await form.getByRole("textbox", { name: "Naam beloning" }).fill("x".repeat(60));
    await form.getByRole("spinbutton", { name: "Kosten" }).fill("0");
    await form.getByRole("spinbutton", { name: "Max. per kijker per stream (0 = geen)" }).fill("0");
    await form.getByRole("spinbutton", { name: "Cooldown op de beloning" }).fill("2");
    await form.getByRole("combobox", { name: "Wat gebeurt er" }).selectOption("PLAY");
    await form.getByRole("button", { name: "Beloning aanmaken op Twitch" }).click();
    await waitForFlash(page, "Beloning aangemaakt op Twitch.");
    await form.getByRole("button", { name: "Beloning bijwerken" }).waitFor(WAIT);

    const all = (await control("GET", "/_control/requests")) as Logged[];
    const ours = all.filter((r) => r.path === BASE || r.path === REWARDS);
    expect(ours.map((r) => r.method)).toEqual(["GET", "POST", "PUT", "GET"]);
    expect(ours[1].body).toEqual({
      title: "x".repeat(45),
      cost: 1,
      prompt: "Spotify-link of artiest - titel",
      isUserInputRequired: true,
      isEnabled: true,
      maxPerUserPerStream: null,
      globalCooldownSeconds: 120,
      autoFulfill: true,
      actions: [{ type: "SPOTIFY_REQUEST", mode: "PLAY", refundOnFail: true }],
    });
    const created = (await (await fetch(bed.service.url + BASE, { headers: { Authorization: "Bearer dev-token" } })).json()) as { reward: { id: string } };
    expect(ours[2].body).toEqual({ rewardId: created.reward.id });
    expect(await form.getByRole("textbox", { name: "Naam beloning" }).inputValue()).toBe("x".repeat(45));
    await screenshot(page, "music-requests-reward.png");
    expect(errors).toEqual([]);
  });

  it("updates an existing reward, keeping the other actions in their order", async () => {
    const actions = [
      { type: "SOUND", soundId: "s1" },
      { type: "SPOTIFY_REQUEST", mode: "APPROVAL", refundOnFail: false },
      { type: "CHAT", text: "bedankt" },
    ];
    await seed({
      reward: { id: "rw_old", title: "Liedje", cost: 300, isEnabled: false, globalCooldownSeconds: null, maxPerUserPerStream: 4, actions, prompt: "", isUserInputRequired: true, autoFulfill: true },
    });
    const { page } = await openTab();
    const form = section(page, "mr-reward");
    expect(await form.getByRole("combobox", { name: "Wat gebeurt er" }).inputValue()).toBe("APPROVAL");
    expect(await form.getByRole("spinbutton", { name: "Cooldown op de beloning" }).inputValue()).toBe("0");
    expect(await form.getByRole("switch", { name: "Punten terug als het niet lukt" }).getAttribute("aria-checked")).toBe("false");
    await form.getByRole("spinbutton", { name: "Kosten" }).fill("450");
    await form.getByRole("button", { name: "Beloning bijwerken" }).click();
    await waitForFlash(page, "Beloning bijgewerkt op Twitch.");
    const [patch] = await logged("PATCH", `${REWARDS}/rw_old`);
    expect(patch.body).toMatchObject({
      title: "Liedje",
      cost: 450,
      isEnabled: false,
      maxPerUserPerStream: 4,
      globalCooldownSeconds: null,
      actions: [actions[0], actions[2], { type: "SPOTIFY_REQUEST", mode: "APPROVAL", refundOnFail: false }],
    });
    expect(await logged("PUT", BASE)).toEqual([]);
  });

  it("after a reward whose id could not be stored, the next save stores that one", async () => {
    const { page } = await openTab();
    const form = section(page, "mr-reward");
    await fail("PUT", BASE, 503, { error: "Even niet" });
    await form.getByRole("button", { name: "Beloning aanmaken op Twitch" }).click();
    await waitForFlash(page, "Even niet");
    await form.getByRole("button", { name: "Beloning aanmaken op Twitch" }).click();
    await waitForFlash(page, "Beloning aangemaakt op Twitch.");
    const state = (await (await fetch(bed.service.url + BASE, { headers: { Authorization: "Bearer dev-token" } })).json()) as { reward: { id: string } };
    expect(await logged("POST", REWARDS)).toHaveLength(1);
    expect(await logged("PATCH", `${REWARDS}/${state.reward.id}`)).toHaveLength(1);
    expect((await logged("PUT", BASE)).map((r) => r.body)).toEqual([{ rewardId: state.reward.id }, { rewardId: state.reward.id }]);
  });

  it.each([
    ["app blocked", { appBlocked: true, connected: true }, "Spotify laat KUV Bot nu niet bij je muziek", "Opnieuw proberen"],
    ["not registered", { notRegistered: true, connected: false }, "Spotify kent dit account niet in je Spotify-app", "Opnieuw proberen"],
    ["without rights", { canControl: false, canPlaylist: false }, "Spotify mag nog geen nummers afspelen", "Opnieuw koppelen met afspeelrechten"],
    ["not connected", { connected: false }, "Spotify koppelen", "Spotify koppelen"],
  ])("shows the Spotify banner when %s, and its button opens the sources", async (_name, spotify, title, button) => {
    await seed({ spotify });
    const { page } = await openTab();
    const banner = section(page, "mr-banner");
    await banner.getByText(title, { exact: true }).first().waitFor();
    expect(await banner.locator("p").first().textContent()).toBe(title);
    await banner.getByRole("button", { name: button }).click();
    expect(await page.evaluate(() => (window as unknown as { __host: { reconnects: number } }).__host.reconnects)).toBe(1);
  });

  it("on the playlist route: no skip on the playing item, Premium tags, and a playlist to make", async () => {
    await seed({ spotify: { product: "free", canControl: false }, queue: [track("now", "PLAYING")] });
    const { page, errors } = await openTab();
    expect(await page.getByTestId("mr-route-now").getAttribute("data-route")).toBe("PLAYLIST");
    await page.getByTestId("mr-playing").waitFor();
    expect(await page.getByTestId("mr-playing").getByRole("button").count()).toBe(0);
    for (const id of ["play", "skip", "voteskip", "pause", "volume"]) expect(await command(page, id).getByText("Premium", { exact: true }).count()).toBe(1);
    expect(await command(page, "request").getByText("Premium", { exact: true }).count()).toBe(0);
    await page.getByRole("button", { name: "Playlist maken" }).click();
    await waitForFlash(page, "Playlist klaar. Speel hem af in Spotify tijdens je stream.");
    await page.getByRole("button", { name: "Playlist openen" }).waitFor();
    await screenshot(page, "music-requests-playlist-route.png");
    expect(errors).toEqual([]);
  });

  it("on the list route: next request, no Premium tag on skipping, links only", async () => {
    await seed({
      settings: { mode: "MANUAL" },
      queue: [track("p", "PENDING")],
    });
    const { page } = await openTab();
    await page.getByText("Nu: alleen lijst.", { exact: true }).waitFor();
    expect(await command(page, "skip").getByText("Premium", { exact: true }).count()).toBe(0);
    expect(await command(page, "voteskip").getByText("Premium", { exact: true }).count()).toBe(0);
    expect(await command(page, "play").getByText("Premium", { exact: true }).count()).toBe(1);
    const add = page.getByRole("textbox", { name: "Zelf toevoegen" });
    expect(await add.getAttribute("placeholder")).toBe("Zelf toevoegen: Spotify-link");
    // Only a pending request: nothing to go on to.
    expect(await page.getByRole("button", { name: "Volgende", exact: true }).isDisabled()).toBe(true);

    await add.fill("https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC");
    await add.press("Enter");
    await waitForFlash(page, "Track 4uLU6h van Spotify staat in de wachtrij.");
    expect(await add.inputValue()).toBe("");
    await page.getByRole("button", { name: "Volgende", exact: true }).click();
    await page.getByTestId("mr-playing").getByRole("button", { name: "Volgende verzoek" }).waitFor(WAIT);
    await add.fill("Artiest - Titel");
    await page.getByRole("button", { name: "Toevoegen", exact: true }).click();
    await waitForFlash(page, "Only Spotify links can be requested here");
    expect(await add.inputValue()).toBe("Artiest - Titel");
  });

  it("drives the queue: approve, move, remove, add, clear", async () => {
    await seed({ queue: [track("a", "QUEUED"), track("b", "PENDING"), track("c", "QUEUED")] });
    const { page, errors } = await openTab();
    const row = (title: string) => page.getByTestId("mr-waiting").locator("li").filter({ hasText: title });
    expect(await positions(page)).toEqual(["1", "–", "3"]);
    await row("Song b").getByRole("button", { name: "Goedkeuren" }).click();
    await expect.poll(() => positions(page), WAIT).toEqual(["1", "2", "3"]);
    await row("Song c").getByRole("button", { name: "Hoger" }).click();
    await expect.poll(() => waitingTitles(page), WAIT).toEqual(["Song a · Artist a", "Song c · Artist c", "Song b · Artist b"]);
    expect(await row("Song a").getByRole("button", { name: "Hoger" }).isDisabled()).toBe(true);
    await row("Song a").getByRole("button", { name: "Weghalen" }).click();
    await expect.poll(() => waitingTitles(page), WAIT).toEqual(["Song c · Artist c", "Song b · Artist b"]);

    // The same search twice is added twice.
    for (const n of [1, 2]) {
      await page.getByRole("textbox", { name: "Zelf toevoegen" }).fill("Queen - Bohemian Rhapsody");
      await page.getByRole("button", { name: "Toevoegen", exact: true }).click();
      await expect.poll(() => waitingTitles(page), WAIT).toHaveLength(2 + n);
    }
    expect(await lastFlash(page)).toEqual({ text: "Bohemian Rhapsody van Queen staat in de wachtrij.", tone: "good" });
    expect(await page.getByRole("button", { name: "Toevoegen", exact: true }).isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Leegmaken" }).click();
    await page.getByText("De wachtrij is leeg.", { exact: true }).waitFor(WAIT);
    expect(await page.getByRole("button", { name: "Leegmaken" }).isDisabled()).toBe(true);
    expect((await logged("POST", `${BASE}/c/move`))[0].body).toEqual({ dir: -1 });
    expect(errors).toEqual([]);
  });

  it("takes the queue from its poll every 4 s, and ignores a failed poll", async () => {
    const { page } = await openTab({ clock: true });
    await page.getByText("De wachtrij is leeg.", { exact: true }).waitFor();
    await fail("GET", `${BASE}/queue`, 500, { error: "kapot" });
    await page.clock.runFor(4000);
    await expect.poll(async () => (await logged("GET", `${BASE}/queue`)).length, WAIT).toBeGreaterThanOrEqual(1);
    await seed({ queue: [track("n", "QUEUED")] });
    await page.clock.runFor(4000);
    await page.getByText("Song n · Artist n", { exact: true }).waitFor(WAIT);
    expect(await flashes(page)).toEqual([]);
  });

  it("blocks an artist each time it is entered, and unblocks by its chip", async () => {
    const { page } = await openTab();
    const field = page.getByRole("textbox", { name: "Artiest blokkeren" });
    for (const n of [1, 2]) {
      const put = page.waitForRequest((r) => r.method() === "PUT" && r.url().endsWith(BASE), WAIT);
      await field.fill("  Nickelback ");
      await field.press("Enter");
      expect((await put).postDataJSON()).toEqual({ settings: { blocked: Array(n).fill({ kind: "artist", value: "Nickelback", label: "Nickelback" }) } });
    }
    expect(await page.getByTestId("mr-blocked").locator("li > span").allTextContents()).toEqual(["artiest: Nickelback", "artiest: Nickelback"]);
    const put = page.waitForRequest((r) => r.method() === "PUT" && r.url().endsWith(BASE), WAIT);
    await page.getByTestId("mr-blocked").getByRole("button").first().click();
    expect((await put).postDataJSON()).toEqual({ settings: { blocked: [{ kind: "artist", value: "Nickelback", label: "Nickelback" }] } });
  });

  it("builds each block-list change on the service's list of that moment, so bans made meanwhile stay", async () => {
    const ban = (value: string) => ({ kind: "track", value, label: `Nummer ${value}` });
    const modBans = (...values: string[]) => seed({ settings: { blocked: values.map(ban) } });
    await modBans("t1");
    const { page, errors } = await openTab();
    const chips = () => page.getByTestId("mr-blocked").locator("li > span").allTextContents();
    await page.getByTestId("mr-blocked").getByText("Nummer t1").waitFor(WAIT);

    // A mod bans a song from chat while the tab is open; the streamer then blocks an artist.
    await modBans("t1", "t2");
    const artist = { kind: "artist", value: "Nickelback", label: "Nickelback" };
    let put = page.waitForRequest((r) => r.method() === "PUT" && r.url().endsWith(BASE), WAIT);
    await page.getByRole("textbox", { name: "Artiest blokkeren" }).fill("Nickelback");
    await page.getByRole("textbox", { name: "Artiest blokkeren" }).press("Enter");
    expect((await put).postDataJSON()).toEqual({ settings: { blocked: [ban("t1"), ban("t2"), artist] } });
    await page.getByTestId("mr-blocked").getByText("Nummer t2").waitFor(WAIT);
    expect(await chips()).toEqual(["Nummer t1", "Nummer t2", "artiest: Nickelback"]);

    // Another ban meanwhile; unblocking the first keeps it.
    await control("PUT", "/_control/state", { musicRequests: { [G1]: { settings: { blocked: [ban("t1"), ban("t2"), artist, ban("t3")] } } } });
    put = page.waitForRequest((r) => r.method() === "PUT" && r.url().endsWith(BASE), WAIT);
    await page.getByTestId("mr-blocked").getByRole("button").first().click();
    expect((await put).postDataJSON()).toEqual({ settings: { blocked: [ban("t2"), artist, ban("t3")] } });
    await page.getByTestId("mr-blocked").getByText("Nummer t3").waitFor(WAIT);
    expect(await chips()).toEqual(["Nummer t2", "artiest: Nickelback", "Nummer t3"]);

    // When the current list cannot be read, nothing is written.
    const puts = (await logged("PUT", BASE)).length;
    await fail("GET", BASE, 503, { error: "Even weg" });
    await page.getByRole("textbox", { name: "Artiest blokkeren" }).fill("Nog een");
    await page.getByRole("textbox", { name: "Artiest blokkeren" }).press("Enter");
    await waitForFlash(page, "Even weg");
    expect((await logged("PUT", BASE)).length).toBe(puts);
    expect(await chips()).toEqual(["Nummer t2", "artiest: Nickelback", "Nummer t3"]);
    expect(errors).toEqual([]);
  });

  it("flashes every failed call with the service's message", async () => {
    await seed({ spotify: { product: "free", canControl: false }, queue: [track("a", "QUEUED"), track("b", "PENDING")] });
    const { page } = await openTab();
    const row = (title: string) => page.getByTestId("mr-waiting").locator("li").filter({ hasText: title });
    const cases: Array<[string, string, () => Promise<void>]> = [
      ["PUT", BASE, () => page.getByRole("radio", { name: "Altijd" }).click()],
      ["PUT", BASE, () => page.getByRole("switch", { name: "Aan", exact: true }).click()],
      ["POST", `${BASE}/b/approve`, () => row("Song b").getByRole("button", { name: "Goedkeuren" }).click()],
      ["POST", `${BASE}/b/move`, () => row("Song b").getByRole("button", { name: "Hoger" }).click()],
      ["POST", `${BASE}/a/remove`, () => row("Song a").getByRole("button", { name: "Weghalen" }).click()],
      ["POST", `${BASE}/clear`, () => page.getByRole("button", { name: "Leegmaken" }).click()],
      ["POST", `${BASE}/playlist`, () => page.getByRole("button", { name: "Playlist maken" }).click()],
      ["POST", REWARDS, () => page.getByRole("button", { name: "Beloning aanmaken op Twitch" }).click()],
      [
        "POST",
        `${BASE}/add`,
        async () => {
          await page.getByRole("textbox", { name: "Zelf toevoegen" }).fill("iets");
          await page.getByRole("button", { name: "Toevoegen", exact: true }).click();
        },
      ],
    ];
    for (const [i, [method, path, act]] of cases.entries()) {
      const message = `Stuk ${i}`;
      await fail(method, path, 502, { error: message });
      await act();
      await waitForFlash(page, message);
      expect(await lastFlash(page)).toEqual({ text: message, tone: "bad" });
    }
    // Nothing that failed changed the queue or the field.
    expect(await waitingTitles(page)).toEqual(["Song a · Artist a", "Song b · Artist b"]);
    expect(await page.getByRole("textbox", { name: "Zelf toevoegen" }).inputValue()).toBe("iets");
  });

  it("a state that does not load is a failure with a retry, not the loading text", async () => {
    await fail("GET", BASE, 500, { error: "kapot" });
    const { page } = await open();
    const failed = page.getByTestId("mr-load-failed");
    await failed.getByText("De verzoeken konden niet geladen worden.").waitFor(WAIT);
    await failed.getByText("kapot").waitFor();
    await expect.poll(async () => (await logged("GET", BASE)).length, WAIT).toBe(1);
    expect(await page.getByTestId("mr-tab").count()).toBe(0);
    expect(await flashes(page)).toEqual([]);
    await screenshot(page, "music-requests-load-failed.png");
    await control("DELETE", "/_control/fail");
    await failed.getByRole("button", { name: "Opnieuw proberen" }).click();
    await page.getByTestId("mr-tab").waitFor(WAIT);
  });

  it("a refused switch goes back to what the service holds, also behind a slow one", async () => {
    const { page } = await openTab();
    const on = page.getByRole("switch", { name: "Aan", exact: true });
    const before = await on.getAttribute("aria-checked");
    await control("POST", "/_control/fail", { method: "PUT", path: BASE, status: 400, body: { error: "Nee" }, times: 1 });
    await on.click();
    await waitForFlash(page, "Nee");
    expect(await on.getAttribute("aria-checked")).toBe(before);

    // Switched twice, the first slow and taken, the second refused: the first stays.
    await control("POST", "/_control/fail", { method: "PUT", path: BASE, hold: true, times: 1 });
    await on.click();
    await expect.poll(async () => (await logged("PUT", BASE)).length, WAIT).toBe(2);
    await control("POST", "/_control/fail", { method: "PUT", path: BASE, status: 400, body: { error: "Weer nee" }, times: 1 });
    await on.click();
    await control("POST", "/_control/release", { method: "PUT", path: BASE });
    await waitForFlash(page, "Weer nee");
    const held = ((await (await fetch(bed.service.url + BASE, { headers: { Authorization: "Bearer dev-token" } })).json()) as { enabled: boolean }).enabled;
    expect(held).toBe(before !== "true");
    expect(await on.getAttribute("aria-checked")).toBe(String(held));
  });

  it("fills an answer's missing fields with the defaults", async () => {
    await control("POST", "/_control/fail", { method: "GET", path: BASE, status: 200, body: { queue: [{ id: 5, title: null }], settings: { commands: null } } });
    await control("POST", "/_control/fail", { method: "POST", path: `${BASE}/add`, status: 200, body: {} });
    const { page, errors } = await openTab();
    await section(page, "mr-banner").getByText("Spotify koppelen", { exact: true }).first().waitFor();
    await page.getByText("Nu: alleen lijst.", { exact: true }).waitFor();
    await page.getByText("Koppel eerst je Twitch-account (Twitch → Integratie).", { exact: true }).waitFor();
    expect(await command(page, "request").getByRole("textbox").inputValue()).toBe("!sr");
    expect(await positions(page)).toEqual(["1"]);
    await page.getByRole("textbox", { name: "Zelf toevoegen" }).fill("https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC");
    await page.getByRole("button", { name: "Toevoegen", exact: true }).click();
    await waitForFlash(page, "https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC staat in de wachtrij.");
    // An answer without a queue leaves the one shown.
    expect(await positions(page)).toEqual(["1"]);
    await screenshot(page, "music-requests-defaults.png");
    expect(errors).toEqual([]);
  });
});
