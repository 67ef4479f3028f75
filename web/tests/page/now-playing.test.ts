// The now-playing page in Chromium against the service double.
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { emit, openPage, useTestBed, type Reply } from "./harness";

const bed = useTestBed();
const control = (method: string, path: string, body?: unknown) => bed.service.control(method, path, body);

const G1 = "200000000000000001";
const G2 = "200000000000000002";
const WAIT = { timeout: 15_000 };
const CONFIG = `/guilds/${G1}/now-playing-config`;
const fixture = (name: string) => readFileSync(join(__dirname, "fixtures/now-playing", name), "utf8");

const seed = (part: Record<string, unknown>, guildId = G1) => control("PUT", "/_control/state", { nowPlaying: { [guildId]: part } });
const fail = (method: string, path: string, status: number, extra: Record<string, unknown> = {}) =>
  control("POST", "/_control/fail", { method, path, status, ...extra });

const requests = (method: string, path: string) => bed.service.requests(method, path);
const waitForRequests = (method: string, path: string, count: number) => bed.service.waitForRequests(method, path, count);

const LIVE = {
  isPlaying: true,
  title: "Blinding Lights",
  artist: "The Weeknd",
  album: "After Hours",
  artworkUrl: null,
  durationMs: 200_000,
  progressMs: 50_000,
  source: "SPOTIFY",
  url: "https://open.spotify.com/track/0VjIjW4GlUZAMYd2vXMi3b",
  updatedAt: Date.now(),
  requestedBy: "anna_kijkt",
};

const CONNECTED = { connected: true, live: true, product: "premium", appBlocked: false, notRegistered: false };

type Open = {
  hash?: string;
  lng?: string;
  storage?: Record<string, string>;
  answers?: Record<string, Reply>;
  /** Installs a fake clock before the page's scripts run. */
  clock?: boolean;
};

async function openNowPlaying({ hash = "", lng = "nl", storage = {}, answers, clock }: Open = {}) {
  const seeded = { kuv_desktop_api_url: bed.service.url, kuv_desktop_session_token: "dev-token", i18nextLng: lng, ...storage };
  const url = `${bed.dist.url}/#/now-playing${hash}`;
  const opened = await openPage(bed.browser, clock ? "about:blank" : url, { storage: seeded, answers }, "nl-BE", {
    timezoneId: "Europe/Brussels",
    acceptDownloads: true,
    viewport: { width: 1440, height: 1000 },
  });
  bed.open.push(() => opened.context.close());
  if (clock) {
    await opened.page.clock.install();
    opened.errors.length = 0; // the bridge cannot seed storage on about:blank
    await opened.page.goto(url);
  }
  return opened;
}

async function screenshot(page: Page, name: string) {
  const dir = process.env.KUV_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, name), fullPage: true });
}

const ready = (page: Page) => page.getByTestId("now-playing-page").waitFor(WAIT);
const caption = (page: Page) => page.getByTestId("np-preview-caption").innerText();
/** Lets the page handle what has arrived: a task queued now runs after React's pending work. */
const settled = (page: Page) =>
  page.evaluate(() => new Promise<void>((r) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => r();
    channel.port2.postMessage(null);
  }));
/** Waits until the drawn design shows the text (the renderer's measuring copies are not shown). */
const previewShows = (page: Page, text: string) =>
  page.waitForFunction((t) => (document.querySelector("[data-testid=np-preview-box]") as HTMLElement | null)?.innerText.includes(t), text, WAIT);
const flashText = (page: Page) => page.getByTestId("np-flash").innerText();

describe("loading", () => {
  it("loads the four parts, the preview, history and counters, and lists the eight tabs", async () => {
    await seed({ track: LIVE, spotifySource: CONNECTED, commandCount: 7 });
    const { page, errors } = await openNowPlaying();
    await ready(page);
    await page.getByTestId("np-current-title").getByText("Blinding Lights").waitFor(WAIT);
    for (const path of ["spotify", "now-playing-config", "now-playing-designs", "channels", "now-playing/preview", "now-playing/stats", "now-playing/overlays"]) {
      await waitForRequests("GET", `/guilds/${G1}/${path}`, 1);
    }
    const [history] = await waitForRequests("GET", `/guilds/${G1}/now-playing/history`, 1);
    expect(history.query).toEqual({ limit: "100" });
    expect(await page.getByRole("tab").allInnerTexts()).toEqual(["Overzicht", "Bronnen", "Editor", "Ontwerpen", "Gedrag", "Chat-commando's", "Verzoeken", "OBS & overlays"]);
    expect(await page.getByRole("tab", { selected: true }).innerText()).toBe("Overzicht");
    expect(await page.getByTestId("np-status").innerText()).toBe("Speelt nu via Spotify");
    expect(await page.getByTestId("np-counters").innerText()).toContain("7×");
    // Spotify Premium covers everything and sharing is off: no music-sharing card.
    expect(await page.getByTestId("np-music-share").count()).toBe(0);
    await screenshot(page, "now-playing-overview.png");
    expect(errors).toEqual([]);
  });

  it.each([
    ["a refused read", { status: 500, body: { error: "kapot" } }, "kapot"],
    ["a read the service says nothing about", { status: 503 }, ""],
    ["an answer that is no settings object", { status: 200, body: ["no", "config"] }, ""],
  ])("says so after %s of the settings, in Dutch, and loads the page on a retry", async (name, failure, detail) => {
    await fail("GET", CONFIG, failure.status, { ...failure, times: 1 });
    const { page, errors } = await openNowPlaying({ lng: "en" });
    const failed = page.getByTestId("np-load-failed");
    await failed.waitFor(WAIT);
    expect(await failed.locator("p").innerText()).toBe(["De instellingen van Now Playing konden niet geladen worden.", detail].filter(Boolean).join("\n"));
    expect(await page.getByTestId("now-playing-page").count()).toBe(0);
    await screenshot(page, `now-playing-load-failed-${name.split(" ")[1]}.png`);
    await failed.getByRole("button", { name: "Opnieuw proberen" }).click();
    await ready(page);
    expect(await requests("GET", CONFIG)).toHaveLength(2);
    expect(errors).toEqual([]);
  });

  it("polls the preview every 4 seconds and fetches history and counters again on a new track", async () => {
    await seed({ track: LIVE });
    const { page } = await openNowPlaying({ clock: true });
    await ready(page);
    await waitForRequests("GET", `/guilds/${G1}/now-playing/history`, 1);
    await page.clock.pauseAt(Date.now() + 1000);
    const previews = (await requests("GET", `/guilds/${G1}/now-playing/preview`)).length;
    await page.clock.runFor(4000);
    await waitForRequests("GET", `/guilds/${G1}/now-playing/preview`, previews + 1);
    // Same track: no new history read.
    expect((await requests("GET", `/guilds/${G1}/now-playing/history`)).length).toBe(1);

    await seed({ track: { ...LIVE, title: "Save Your Tears" } });
    await page.clock.runFor(4000);
    await page.getByTestId("np-current-title").getByText("Save Your Tears").waitFor(WAIT);
    await waitForRequests("GET", `/guilds/${G1}/now-playing/history`, 2);
    await waitForRequests("GET", `/guilds/${G1}/now-playing/stats`, 2);
  });

  it("keeps what it showed when preview, history or counters answer with odd data", async () => {
    await seed({ track: LIVE, history: [{ id: "a", playedAt: new Date().toISOString(), title: "Kept Song", artist: "Kept", source: "SPOTIFY" }], commandCount: 3 });
    const { page, errors } = await openNowPlaying({ clock: true });
    await page.getByText("Kept Song").waitFor(WAIT);
    await page.getByTestId("np-current-title").getByText("Blinding Lights").waitFor(WAIT);
    await page.getByTestId("np-counters").getByText("Kept").waitFor(WAIT);
    const counters = await page.getByTestId("np-counters").innerText();
    await page.clock.pauseAt(Date.now() + 1000);
    const preview = `/guilds/${G1}/now-playing/preview`;
    await fail("GET", preview, 200, { body: { track: "not a track", sources: { spotify: 5, external: null } }, times: 1 });
    // Then a new track with a duration of the wrong type: the page reads history and counters again.
    await fail("GET", preview, 200, { body: { track: { ...LIVE, title: "Next", durationMs: "long" } }, times: 1 });
    await fail("GET", `/guilds/${G1}/now-playing/history`, 200, { body: { entries: "nope" }, times: 1 });
    await fail("GET", `/guilds/${G1}/now-playing/stats`, 200, { body: { plays: "many", topArtist: 12 }, times: 1 });
    const before = (await requests("GET", preview)).length;
    await page.clock.runFor(4000);
    await waitForRequests("GET", preview, before + 1);
    expect(await page.getByTestId("np-current-title").innerText()).toBe("Blinding Lights");
    const answered = ["history", "stats"].map((part) => page.waitForResponse((r) => r.url().includes(`/now-playing/${part}`), WAIT));
    await page.clock.runFor(4000);
    await page.getByTestId("np-current-title").getByText("Next").waitFor(WAIT);
    for (const response of await Promise.all(answered)) await response.finished();
    await settled(page);
    expect(await page.getByText("Kept Song").count()).toBe(1);
    expect(await page.getByTestId("np-counters").innerText()).toBe(counters);
    expect(errors).toEqual([]);
  });
});

describe("tabs", () => {
  it.each([
    ["#requests", "Verzoeken"],
    ["#obs", "OBS & overlays"],
    ["#nonsense", "Overzicht"],
    ["", "Overzicht"],
  ])("the fragment %s opens %s", async (hash, label) => {
    const { page } = await openNowPlaying({ hash });
    await ready(page);
    expect(await page.getByRole("tab", { selected: true }).innerText()).toBe(label);
  });

  it("switching writes the fragment without a history entry; each tab gets its screenshot", async () => {
    const { page } = await openNowPlaying();
    await ready(page);
    const length = await page.evaluate(() => history.length);
    for (const [id, label] of [
      ["sources", "Bronnen"],
      ["editor", "Editor"],
      ["designs", "Ontwerpen"],
      ["behavior", "Gedrag"],
      ["chat", "Chat-commando's"],
      ["requests", "Verzoeken"],
      ["obs", "OBS & overlays"],
      ["overview", "Overzicht"],
    ]) {
      await page.getByRole("tab", { name: label, exact: true }).click();
      await page.waitForFunction((h) => location.hash === `#/now-playing#${h}`, id, WAIT);
      // The editor takes the full width; every other tab has the preview beside it.
      expect(await page.getByTestId("np-side").count()).toBe(id === "editor" ? 0 : 1);
      await screenshot(page, `now-playing-tab-${id}.png`);
    }
    expect(await page.evaluate(() => history.length)).toBe(length);
    const overlays = await requests("GET", `/guilds/${G1}/now-playing/overlays`);
    expect(overlays.length).toBe(3); // on open (overview), obs, overview again

    await page.getByRole("button", { name: "Toevoegen aan overlay" }).click();
    await page.waitForFunction(() => location.hash === "#/now-playing#obs", null, WAIT);
  });
});

describe("saving and flashes", () => {
  it("hides on stream with a PUT of that field alone; the badge and caption follow", async () => {
    const { page } = await openNowPlaying();
    await ready(page);
    await page.getByRole("button", { name: "Verbergen op stream" }).click();
    const [put] = await waitForRequests("PUT", CONFIG, 1);
    expect(put.body).toEqual({ hiddenOnStream: true });
    await page.getByRole("button", { name: "Weer tonen op stream" }).waitFor(WAIT);
    expect(await page.getByTestId("np-status").innerText()).toBe("Verborgen op stream");
    expect(await caption(page)).toBe("Er speelt nu niets — dit is een voorbeeld. Momenteel verborgen op stream.");
  });

  it("a refused save flashes the service's message as bad; the flash goes after 3.5 s unless replaced", async () => {
    await fail("PUT", CONFIG, 400, { body: { error: "Opslaan geweigerd door de dienst" }, times: 1 });
    await fail("POST", `/guilds/${G1}/now-playing/popup`, 503, { body: {}, times: 1 });
    const { page } = await openNowPlaying({ clock: true });
    await ready(page);
    await page.clock.pauseAt(Date.now() + 1000);

    await page.getByRole("button", { name: "Verbergen op stream" }).click();
    await page.getByTestId("np-flash").getByText("Opslaan geweigerd door de dienst").waitFor(WAIT);
    expect(await page.getByTestId("np-flash").getAttribute("data-tone")).toBe("bad");
    await page.clock.runFor(2000);

    // A second message replaces the first and runs its own 3.5 s; without a word from the
    // service it is the page's own text, not the answer's status line.
    await page.getByRole("button", { name: "Popup nu tonen" }).click();
    await page.getByTestId("np-flash").getByText("Mislukt", { exact: true }).waitFor(WAIT);
    await page.clock.runFor(2000);
    expect(await flashText(page)).toBe("Mislukt");
    await page.clock.runFor(1400);
    expect(await page.getByTestId("np-flash").count()).toBe(1);
    await page.clock.runFor(200);
    await page.getByTestId("np-flash").waitFor({ state: "detached", timeout: 15_000 });

    await page.getByRole("button", { name: "Popup nu tonen" }).click();
    await page.getByTestId("np-flash").getByText("Popup verstuurd naar je overlays").waitFor(WAIT);
    expect(await page.getByTestId("np-flash").getAttribute("data-tone")).toBe("good");
    const posts = await waitForRequests("POST", `/guilds/${G1}/now-playing/popup`, 2);
    expect(posts.map((p) => p.body)).toEqual([{}, {}]);
  });

  it("after a failed save shows what the service holds, and the error stays until dismissed or the next save", async () => {
    await fail("PUT", CONFIG, 503, { times: 1 });
    const { page, errors } = await openNowPlaying({ clock: true });
    await ready(page);
    await page.clock.pauseAt(Date.now() + 1000);
    const flash = page.getByTestId("np-flash");

    await page.getByRole("button", { name: "Verbergen op stream" }).click();
    await flash.getByText("Opslaan mislukt").waitFor(WAIT);
    expect(await flash.getAttribute("data-tone")).toBe("bad");
    // The widget is still on stream, and the page says so.
    await page.getByRole("button", { name: "Verbergen op stream" }).waitFor(WAIT);
    expect(await page.getByTestId("np-status").innerText()).not.toBe("Verborgen op stream");
    expect(await caption(page)).toBe("Er speelt nu niets — dit is een voorbeeld.");
    await page.clock.runFor(10_000);
    expect(await flash.innerText()).toMatch(/^Opslaan mislukt/);
    await screenshot(page, "now-playing-save-failed.png");
    await flash.getByRole("button", { name: "Sluiten" }).click();
    await flash.waitFor({ state: "detached", timeout: 15_000 });

    await fail("PUT", CONFIG, 400, { body: { error: "Even niet" }, times: 1 });
    await page.getByRole("button", { name: "Verbergen op stream" }).click();
    await flash.getByText("Even niet").waitFor(WAIT);
    await page.getByRole("button", { name: "Verbergen op stream" }).click();
    await page.getByRole("button", { name: "Weer tonen op stream" }).waitFor(WAIT);
    expect(await flash.count()).toBe(0);
    expect((await requests("PUT", CONFIG)).map((r) => r.body)).toEqual([{ hiddenOnStream: true }, { hiddenOnStream: true }, { hiddenOnStream: true }]);
    expect(errors).toEqual([]);
  });

  it("flashes the outcome of a Spotify connection and reads the Spotify object again on success", async () => {
    const { page } = await openNowPlaying();
    await ready(page);
    await waitForRequests("GET", `/guilds/${G1}/spotify`, 1);
    await emit(page, "deep-link-url", "vedozi://spotify-callback?connected=0");
    await page.getByTestId("np-flash").getByText("Koppelen is mislukt.").waitFor(WAIT);
    await emit(page, "deep-link-url", "vedozi://spotify-callback?connected=1");
    await page.getByTestId("np-flash").getByText("Spotify gekoppeld.").waitFor(WAIT);
    await waitForRequests("GET", `/guilds/${G1}/spotify`, 2);
  });
});

describe("live preview and chat", () => {
  it("'Nu' without a track shows the first sample; a sample choice shows that sample", async () => {
    await seed({ config: { chatPlatforms: { twitch: { enabled: true, reply: false, popup: true }, kick: { enabled: false, reply: false, popup: false }, youtube: { enabled: false, reply: false, popup: false }, discord: { enabled: true, reply: true, popup: true } } } });
    const { page } = await openNowPlaying();
    await ready(page);
    expect(await caption(page)).toBe("Er speelt nu niets — dit is een voorbeeld.");
    await previewShows(page, "Midnight Drive");
    await page.getByRole("radio", { name: "Lange titel" }).click();
    await previewShows(page, "Een heel erg lang nummer");
    expect(await caption(page)).toBe("Voorbeeld: zo ziet het eruit in deze situatie.");
    await page.getByRole("radio", { name: "Nu" }).click();
    await previewShows(page, "Midnight Drive");

    expect(await page.getByTestId("np-chat-twitch").innerText()).toContain("geen antwoord in chat (alleen popup)");
    const discord = await page.getByTestId("np-chat-discord").innerText();
    expect(discord).toContain("Nu aan het spelen op stream");
    expect(discord).toContain("Aangevraagd door lisa_speelt");
    // The sample is at 97 s of 243 s (and a little later): six of sixteen strokes.
    expect(discord).toMatch(/1:3\d ━{6}●─{10} 4:03/);
    await screenshot(page, "now-playing-preview-sample.png");
  });

  it("a live track is shown as on stream, and chat answers with the reply template", async () => {
    await seed({ track: LIVE, config: { replyTemplate: "🎵 {title} — {artist} ({album}) {link} voor {user}", linkMode: "SPOTIFY" } });
    const { page } = await openNowPlaying();
    await previewShows(page, "Blinding Lights");
    expect(await caption(page)).toBe("Dit staat nu echt op stream.");
    const twitch = await page.getByTestId("np-chat-twitch").innerText();
    expect(twitch).toContain("kijker_jonas: !song");
    expect(twitch).toContain(`BOT VEDozi: 🎵 Blinding Lights — The Weeknd (After Hours) ${LIVE.url} voor kijker_jonas`);
  });
});

describe("history", () => {
  const HISTORY = [
    { id: "4", playedAt: "2026-12-15T07:05:09Z", title: 'Say "Hello"', artist: "Quote, Comma", album: "A", source: "SPOTIFY", requestedBy: "anna", url: "https://open.spotify.com/track/x" },
    { id: "3", playedAt: "2026-12-14T22:59:00Z", title: "<img src=x onerror=alert(1)>", artist: "<b>Bold</b>", album: null, source: "EXTERNAL", requestedBy: null, url: "javascript:alert(1)" },
    { id: "2", playedAt: "2026-12-14T20:00:00Z", title: "Zomeravond", artist: "De Kustlijn", album: "Strand", source: "MANUAL", requestedBy: null, url: null },
    { id: "1", playedAt: "2026-06-01T09:30:00Z", title: "Early", artist: "First Artist", album: "Één", source: "SPOTIFY", requestedBy: "bram", url: null },
  ];

  it("shows the table as text and exports the list and the CSV oldest first", async () => {
    await seed({ history: HISTORY, config: { historyDays: 14 } });
    const { page, errors } = await openNowPlaying();
    await page.getByTestId("np-history").waitFor(WAIT);
    expect(await page.getByText("Bewaard: 14 dagen").count()).toBe(1);
    const rows = await page.getByTestId("np-history").locator("tr").evaluateAll((trs) => trs.map((tr) => [...tr.children].map((td) => (td as HTMLElement).innerText)));
    expect(rows).toEqual([
      ["15/12, 08:05", 'Say "Hello" — Quote, Comma', "Spotify", "anna", ""],
      ["14/12, 23:59", "<img src=x onerror=alert(1)> — <b>Bold</b>", "KUV Bot desktop-app", "—", ""],
      ["14/12, 21:00", "Zomeravond — De Kustlijn", "Handmatig", "—", ""],
      ["01/06, 11:30", "Early — First Artist", "Spotify", "bram", ""],
    ]);
    expect(await page.locator("img[src=x], b").count()).toBe(0);
    // Only web addresses become links.
    expect(await page.getByTestId("np-history").getByRole("link").evaluateAll((as) => as.map((a) => a.getAttribute("href")))).toEqual(["https://open.spotify.com/track/x"]);

    for (const [button, name] of [
      ["Lijst", "history.txt"],
      ["CSV", "history.csv"],
    ]) {
      const download = page.waitForEvent("download", WAIT);
      await page.getByRole("button", { name: button, exact: true }).click();
      const file = await download;
      expect(file.suggestedFilename()).toBe(`now-playing-${G1}.${name.split(".")[1]}`);
      expect(readFileSync((await file.path())!, "utf8")).toBe(fixture(name));
    }
    expect(errors).toEqual([]);
  });

  it("clearing deletes the history and reads history and counters again; an empty list disables the buttons", async () => {
    await seed({ history: HISTORY.slice(0, 1) });
    const { page } = await openNowPlaying();
    await page.getByTestId("np-history").waitFor(WAIT);
    await page.getByRole("button", { name: "Wissen" }).click();
    await waitForRequests("DELETE", `/guilds/${G1}/now-playing/history`, 1);
    await page.getByText("Nog niets gespeeld. Elk nieuw nummer komt hier automatisch bij.").waitFor(WAIT);
    await waitForRequests("GET", `/guilds/${G1}/now-playing/stats`, 2);
    for (const name of ["Lijst", "CSV", "Wissen"]) expect(await page.getByRole("button", { name, exact: true }).isDisabled()).toBe(true);
  });

  it("a hundred hostile entries display and export as text", async () => {
    const hostile = Array.from({ length: 100 }, (_, i) => ({
      id: `x${i}`,
      playedAt: new Date(Date.UTC(2026, 11, 15, 8, 0, 0) - i * 60_000).toISOString(),
      title: `<script>window.__pwned=${i}</script>"${i}"`,
      artist: `<img src=x onerror="window.__pwned=1">`,
      album: "=HYPERLINK(\"http://x\")",
      source: "<svg/onload=1>",
      requestedBy: "</td><td>",
      url: "https://x.example/?a=<b>",
    }));
    await seed({ history: hostile });
    const { page, errors } = await openNowPlaying();
    await page.getByTestId("np-history").waitFor(WAIT);
    expect(await page.getByTestId("np-history").locator("tr").count()).toBe(100);
    expect(await page.locator("script:not([src]), img[src=x], svg[onload]").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    const download = page.waitForEvent("download", WAIT);
    await page.getByRole("button", { name: "CSV", exact: true }).click();
    const lines = readFileSync((await (await download).path())!, "utf8").split("\n");
    expect(lines).toHaveLength(101);
    expect(lines[1]).toBe('"15/12/2026, 07:21:00","<script>window.__pwned=99</script>""99""","<img src=x onerror=""window.__pwned=1"">","\'=HYPERLINK(""http://x"")","<svg/onload=1>","</td><td>","https://x.example/?a=<b>"');
    expect(errors).toEqual([]);
  });

  it("exports no cell a spreadsheet would run as a formula, and every other text as it is", async () => {
    // [text of a viewer's request, its cell in the file]
    const CELLS: Array<[string, string]> = [
      ['=HYPERLINK("https://x.example/","Klik hier")', `"'=HYPERLINK(""https://x.example/"",""Klik hier"")"`],
      ["+SUM(1+1)", `"'+SUM(1+1)"`],
      ["-2+3", `"'-2+3"`],
      ["@SUM(A1:A9)", `"'@SUM(A1:A9)"`],
      ["\t=1+1", `"'\t=1+1"`],
      ["\r=1+1", `"'\r=1+1"`],
      ['Say "Hi", then go', `"Say ""Hi"", then go"`],
      ["Regel één\nregel twee", `"Regel één\nregel twee"`],
      ["a=b+c", `"a=b+c"`],
      [" =1", `" =1"`],
      ["'Quoted'", `"'Quoted'"`],
      ["−5 °C (min sign)", `"−5 °C (min sign)"`],
      ["", `""`],
    ];
    const at = "2026-12-15T07:05:09Z";
    const history = CELLS.map(([text], i) => ({ id: `c${i}`, playedAt: at, title: text, artist: text, album: text, source: "SPOTIFY", requestedBy: text, url: null }));
    await seed({ history });
    const { page } = await openNowPlaying();
    await page.getByTestId("np-history").waitFor(WAIT);
    const download = page.waitForEvent("download", WAIT);
    await page.getByRole("button", { name: "CSV", exact: true }).click();
    const file = readFileSync((await (await download).path())!, "utf8");
    const rows = [...CELLS].reverse().map(([, c]) => `"15/12/2026, 08:05:09",${c},${c},${c},"SPOTIFY",${c},""`);
    expect(file).toBe(["Tijd,Titel,Artiest,Album,Bron,Aangevraagd door,Link", ...rows].join("\n"));
  });
});

describe("music-sharing card", () => {
  const settings = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem("kuv.musicShare") ?? "null"));
  const media = { app: "org.mpris.MediaPlayer2.mpv", player: "mpv", title: "Gedeeld Nummer", artist: "", album: "", playing: false, durationMs: 1000, progressMs: 0, artworkData: null };

  it("with sharing on for another server names it and shows the switch off", async () => {
    await seed({ spotifySource: CONNECTED });
    const { page } = await openNowPlaying({ storage: { "kuv.musicShare": JSON.stringify({ enabled: true, guildId: G2, allPlayers: true }) } });
    await page.getByTestId("np-music-share").waitFor(WAIT);
    expect(await page.getByTestId("np-share-elsewhere").innerText()).toBe("Je deelt nu met Second Server. Zet het hier aan om met deze server te delen.");
    expect(await page.getByRole("switch", { name: "Muziek delen met Now Playing" }).getAttribute("aria-checked")).toBe("false");
    expect(await page.getByTestId("np-share-media").count()).toBe(0);
  });

  it("an unknown server is 'een andere server'", async () => {
    const { page } = await openNowPlaying({ storage: { "kuv.musicShare": JSON.stringify({ enabled: true, guildId: "999999999999999999", allPlayers: true }) } });
    await page.getByTestId("np-share-elsewhere").getByText("Je deelt nu met een andere server. Zet het hier aan om met deze server te delen.").waitFor(WAIT);
  });

  it("switches sharing on and off for this server, follows the sender and saves the player choice", async () => {
    const { page } = await openNowPlaying({ answers: { media_now_playing: { ok: true, value: media } } });
    await page.getByTestId("np-music-share").waitFor(WAIT);
    const items = await page.getByTestId("np-music-share").locator("li").evaluateAll((lis) => lis.map((li) => li.getAttribute("data-available")));
    expect(items).toEqual(["true", "true", "true", "false", "false", "false"]);

    const toggle = page.getByRole("switch", { name: "Muziek delen met Now Playing" });
    await toggle.click();
    expect(await settings(page)).toEqual({ enabled: true, guildId: G1, allPlayers: true });
    await page.getByTestId("np-share-media").getByText("Gedeeld Nummer").waitFor(WAIT);
    expect(await page.getByTestId("np-share-media").innerText()).toContain("onbekende artiest · mpv · gepauzeerd");
    await waitForRequests("POST", `/guilds/${G1}/now-playing/external`, 1);

    await page.getByRole("radio", { name: "Alleen Spotify" }).click();
    expect(await settings(page)).toEqual({ enabled: true, guildId: G1, allPlayers: false });
    expect(await page.getByRole("radio", { name: "Alleen Spotify" }).getAttribute("aria-checked")).toBe("true");
    await screenshot(page, "now-playing-music-share.png");

    await toggle.click();
    expect(await settings(page)).toEqual({ enabled: false, guildId: G1, allPlayers: false });
    await page.getByTestId("np-share-media").waitFor({ state: "detached", timeout: 15_000 });
  });

  it("shows the sender's error after the line, and 'Start muziek op deze pc' when nothing plays", async () => {
    const { page } = await openNowPlaying({
      storage: { "kuv.musicShare": JSON.stringify({ enabled: true, guildId: G1, allPlayers: true }) },
      answers: { media_now_playing: { ok: false, value: "geen mediaspeler bereikbaar" } },
    });
    await page.getByTestId("np-share-media").getByText("Start muziek op deze pc · geen mediaspeler bereikbaar").waitFor(WAIT);
    expect(await page.getByTestId("np-share-media").innerText()).toContain("Er speelt niets");
  });
});

describe("servers and navigation", () => {
  it("builds the page anew for another server", async () => {
    await seed({ track: LIVE });
    await seed({ history: [{ id: "z", playedAt: "2026-12-15T07:05:09Z", title: "Other Server Song", artist: "Z", source: "SPOTIFY" }] }, G2);
    const { page } = await openNowPlaying({ hash: "#chat" });
    await ready(page);
    await page.getByTestId("guild-select").selectOption(G2);
    await waitForRequests("GET", `/guilds/${G2}/now-playing-config`, 1);
    await page.getByRole("tab", { name: "Overzicht" }).click();
    await page.getByText("Other Server Song").waitFor(WAIT);
    expect(await page.getByTestId("np-status").innerText()).toBe("Er speelt niets");
  });

  it("is reached from the studio's navigation and paints quickly", async () => {
    const storage = { kuv_desktop_api_url: bed.service.url, kuv_desktop_session_token: "dev-token", i18nextLng: "nl" };
    const opened = await openPage(bed.browser, `${bed.dist.url}/#/overview`, { storage });
    bed.open.push(() => opened.context.close());
    const { page } = opened;
    await page.getByTestId("welcome").waitFor(WAIT);
    const scripts = () => page.evaluate(() => performance.getEntriesByType("resource").filter((e) => e.name.endsWith(".js")).map((e) => e.name));
    expect((await scripts()).some((s) => s.includes("NowPlayingPage"))).toBe(false);
    const clicked = await page.evaluate(() => performance.now());
    await page.getByRole("link", { name: "Now Playing" }).click();
    await page.getByTestId("np-preview-box").waitFor(WAIT);
    await page.waitForFunction(() => performance.getEntriesByName("kuv:now-playing").length === 1, null, WAIT);
    const painted = await page.evaluate(() => performance.getEntriesByName("kuv:now-playing")[0].startTime);
    console.log(`now-playing: ${Math.round(painted - clicked)} ms from the click to the preview with settings`);
    expect((await scripts()).some((s) => s.includes("NowPlayingPage"))).toBe(true);
  });
});

describe("the service double", () => {
  async function call(method: string, path: string, body?: unknown) {
    const res = await fetch(bed.service.url + path, {
      method,
      headers: { Authorization: "Bearer dev-token", "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: res.status, body: res.status === 204 ? undefined : await res.json() };
  }

  it("refuses settings the service would, keeps the OBS password write-only and fills history and preview from pushes", async () => {
    const refused = await call("PUT", CONFIG, { popupLengthSeconds: 500, chatCommands: ["bad name"], obsWsUrl: "http://x" });
    expect(refused.status).toBe(400);
    expect(Object.keys(refused.body.error.fieldErrors).sort()).toEqual(["chatCommands", "obsWsUrl", "popupLengthSeconds"]);

    const saved = await call("PUT", CONFIG, { obsWsPassword: "geheim", idleText: "Even pauze" });
    expect(saved.status).toBe(200);
    expect(saved.body).toMatchObject({ hasObsPassword: true, idleText: "Even pauze", popupLengthSeconds: 8 });
    expect(JSON.stringify((await call("GET", CONFIG)).body)).not.toContain("geheim");

    const push = (body: object) => call("POST", `/guilds/${G1}/now-playing/external`, body);
    const track = { playing: true, title: "Lokaal", artist: "Speler", album: null, durationMs: 90_000, progressMs: 1000, player: "mpv" };
    await push({ ...track, artworkData: "data:image/jpeg;base64,QUFB" });
    await push({ ...track, progressMs: 7000 });
    await push({ ...track, playing: false, progressMs: 7000 });
    const preview = (await call("GET", `/guilds/${G1}/now-playing/preview`)).body;
    expect(preview.track).toMatchObject({ isPlaying: false, title: "Lokaal", source: "EXTERNAL", artworkUrl: "data:image/jpeg;base64,QUFB", progressMs: 7000 });
    expect(preview.sources.external).toEqual({ live: false, player: "mpv" });
    await push({ ...track, title: "Tweede" });
    await push({ playing: false, title: "" });
    expect((await call("GET", `/guilds/${G1}/now-playing/preview`)).body.track).toBeNull();
    const history = (await call("GET", `/guilds/${G1}/now-playing/history?limit=100`)).body as Array<{ title: string }>;
    expect(history.map((h) => h.title)).toEqual(["Tweede", "Lokaal"]);
    expect((await call("GET", `/guilds/${G1}/now-playing/stats`)).body).toEqual({ plays: 2, requested: 0, commandCount: 0, topArtist: "Speler" });
  });
});
