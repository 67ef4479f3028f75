// The now-playing page's sources, behaviour and chat tabs in Chromium against the service double;
// OBS scenes come from a real OBS Studio.
import type { Locator, Page } from "playwright-core";
import { WebSocket } from "ws";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ObsWebSocketClient } from "../../shell/obs";
import { startObsStudio, type ObsStudio } from "../obs-studio";
import { artifactScreenshot, calls, emit, openPage, useTestBed, waitForCall } from "./harness";

const bed = useTestBed();
const control = (method: string, path: string, body?: unknown) => bed.service.control(method, path, body);

const G1 = "200000000000000001";
const WAIT = { timeout: 15_000 };
const CONFIG = `/guilds/${G1}/now-playing-config`;
const CLIENT_ID = "0123456789abcdef0123456789ABCDEF";

const seedConfig = (config: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
  control("PUT", "/_control/state", { nowPlaying: { [G1]: { config, ...extra } } });
const seedSources = (part: Record<string, unknown>) => control("PUT", "/_control/state", { nowPlayingSources: { [G1]: part } });
const fail = (method: string, path: string, status: number, extra: Record<string, unknown> = {}) =>
  control("POST", "/_control/fail", { method, path, status, ...extra });

const requests = (method: string, path: string) => bed.service.requests(method, path);
const waitForRequests = (method: string, path: string, count: number) => bed.service.waitForRequests(method, path, count);

/** The body of the next save, after `before` earlier ones. */
const nextSave = async (before: number) => (await waitForRequests("PUT", CONFIG, before + 1))[before].body;
const saveCount = async () => (await requests("PUT", CONFIG)).length;

/** Follows one page's saves: each expected save is the next PUT of the settings. */
function savesOf(page: Page) {
  let count = 0;
  const next = async (body: unknown) => expect(await nextSave(count++)).toEqual(body);
  return {
    next,
    /** Whether the page has saved nothing unexpected. */
    async none() {
      expect(await saveCount()).toBe(count);
    },
    /** Each text typed into the field saves `key` once the delay has passed, not before. */
    async typed(field: Locator, key: string, cases: ReadonlyArray<readonly [string, unknown]>, delayMs: number) {
      for (const [typed, saved] of cases) {
        await field.fill(typed);
        await page.clock.runFor(delayMs - 1);
        expect(await saveCount(), typed).toBe(count);
        await page.clock.runFor(1);
        await next({ [key]: saved });
      }
    },
  };
}

type Open = { tab: "sources" | "behavior" | "chat"; storage?: Record<string, string>; clock?: boolean };

async function openTab({ tab, storage = {}, clock }: Open) {
  const seeded = { kuv_desktop_api_url: bed.service.url, kuv_desktop_session_token: "dev-token", i18nextLng: "nl", ...storage };
  const url = `${bed.dist.url}/#/now-playing#${tab}`;
  const opened = await openPage(bed.browser, clock ? "about:blank" : url, { storage: seeded }, "nl-BE", {
    timezoneId: "Europe/Brussels",
    // Tall enough that a screenshot holds the whole tab: the studio scrolls inside its frame.
    viewport: { width: 1440, height: 2400 },
    permissions: ["clipboard-read", "clipboard-write"],
  });
  bed.open.push(() => opened.context.close());
  const { page } = opened;
  if (clock) {
    await page.clock.install();
    opened.errors.length = 0; // the bridge cannot seed storage on about:blank
    await page.goto(url);
  }
  await page.getByTestId(tab === "behavior" ? "np-behaviour-tab" : `np-${tab}-tab`).waitFor(WAIT);
  if (clock) await page.clock.pauseAt(Date.now() + 1000);
  return opened;
}

const screenshot = artifactScreenshot;

const flashed = async (page: Page, text: string, tone: "good" | "bad") => {
  await page.getByTestId("np-flash").getByText(text, { exact: true }).waitFor(WAIT);
  expect(await page.getByTestId("np-flash").getAttribute("data-tone")).toBe(tone);
};
const card = (page: Page) => page.getByTestId("np-spotify-card");
const connectButton = (page: Page) => card(page).getByRole("button", { name: /koppelen/i });

describe("sources tab: Spotify", () => {
  it("connects through the own app: the Client ID rule, the address opened in the browser, the return link", async () => {
    const { page, errors } = await openTab({ tab: "sources" });
    await card(page).getByText("Niet gekoppeld", { exact: true }).waitFor(WAIT);
    expect(await card(page).getByTestId("np-redirect-uri").innerText()).toBe(`${bed.service.url}/spotify/callback`);

    const field = card(page).getByLabel("Client ID");
    for (const [typed, enabled] of [
      [CLIENT_ID.slice(1), false],
      [`${CLIENT_ID.slice(1)}g`, false],
      [`${CLIENT_ID}0`, false],
      [`  ${CLIENT_ID}  `, true],
    ] as const) {
      await field.fill(typed);
      expect(await connectButton(page).isEnabled(), typed).toBe(enabled);
    }
    expect(await connectButton(page).innerText()).toBe("Koppelen met Spotify");
    await screenshot(page, "now-playing-sources-spotify-steps.png");

    await connectButton(page).click();
    const [opened] = await waitForCall(page, "plugin:opener|open_url");
    const [post] = await requests("POST", `/guilds/${G1}/spotify/own-app`);
    expect(post.body).toEqual({ clientId: CLIENT_ID, client: "desktop" });
    const address = new URL(String(opened.args.url));
    expect(address.origin + address.pathname).toBe("https://accounts.spotify.com/authorize");
    expect(address.searchParams.get("client_id")).toBe(CLIENT_ID);

    // Spotify sends the browser to the service, which sends it on to the program as a vedozi link.
    const { link } = (await control("POST", "/_control/spotify-callback", { guildId: G1, result: "connected", displayName: "DJ <b>Test</b>" })) as {
      link: string;
    };
    await emit(page, "deep-link-url", link);
    await flashed(page, "Spotify gekoppeld.", "good");
    await card(page).getByText("Gekoppeld via je eigen app", { exact: true }).waitFor(WAIT);
    const account = await card(page).getByTestId("np-spotify-account").innerText();
    expect(account).toContain("Gekoppeld als DJ <b>Test</b>");
    expect(account).toMatch(new RegExp(`Via je eigen app · Client ID ••••CDEF · sinds \\d{1,2} \\S+ ${new Date().getFullYear()}`));
    expect(await card(page).getByTestId("np-spotify-steps").count()).toBe(0);
    expect(await page.getByTestId("np-source-order").locator("[data-source=SPOTIFY]").innerText()).toContain("verbonden");
    await screenshot(page, "now-playing-sources-spotify-connected.png");
    expect(errors).toEqual([]);
  });

  it("shows each connection error with its texts; a redirect error offers the address to copy", async () => {
    const texts: Record<string, [string, string]> = {
      denied: ["Je hebt de toegang geweigerd bij Spotify", "Klik opnieuw op Koppelen en kies daarna bij Spotify op Akkoord."],
      invalid_client: ["Spotify kent deze Client ID niet", "Kopieer de Client ID opnieuw uit je Spotify-app (Settings) en plak hem hieronder."],
      redirect: ["De Redirect URI in je Spotify-app klopt niet", "Open je Spotify-app → Settings → Redirect URIs, zet er exact deze URL in en klik op Save:"],
      no_premium: [
        "Spotify blokkeert je app: je account heeft geen Premium",
        "Spotify laat eigen apps alleen werken als de eigenaar Premium heeft. Neem je Premium, dan werkt het meteen weer, zonder opnieuw te koppelen. Tot dan: Now Playing via de desktop-app en verzoeken als lijst.",
      ],
      other_account: [
        "Je logde bij Spotify in met een ander account dan de eigenaar van de app",
        "Maak de Spotify-app aan met hetzelfde Spotify-account waarmee je streamt, of log bij Spotify in met het account waarmee je de app aanmaakte.",
      ],
      unknown: ["Koppelen is niet gelukt", "Controleer de stappen hieronder en probeer opnieuw."],
    };
    const { page, errors } = await openTab({ tab: "sources" });
    for (const [code, [title, text]] of Object.entries(texts)) {
      await seedSources({ spotify: { lastError: code } });
      await page.reload();
      const alert = card(page).getByRole("alert");
      await alert.getByText(title, { exact: true }).waitFor(WAIT);
      expect(await alert.innerText()).toContain(text);
      expect(await connectButton(page).innerText()).toBe("Opnieuw koppelen");
      if (code === "redirect") {
        await screenshot(page, "now-playing-sources-spotify-redirect-error.png");
        await alert.getByRole("button", { name: "Kopiëren" }).click();
        await alert.getByRole("button", { name: "Gekopieerd" }).waitFor(WAIT);
        expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(`${bed.service.url}/spotify/callback`);
      }
    }

    // Connected without Premium: the warning, not the error box.
    await seedSources({ spotify: { connected: true, ownApp: true, clientIdHint: "9f3e", lastError: "no_premium", connectedAt: "2026-03-05T10:00:00Z" } });
    await page.reload();
    await card(page).getByText("Gekoppeld · geen Premium", { exact: true }).waitFor(WAIT);
    expect(await card(page).getByRole("alert").count()).toBe(1);
    expect(await card(page).getByRole("alert").innerText()).toContain(texts.no_premium[1]);
    expect(await card(page).getByTestId("np-spotify-account").innerText()).toMatch(/Client ID ••••9f3e · sinds 5 mrt\.? 2026/);
    expect(errors).toEqual([]);
  });

  it.each([
    ["the service's message", { status: 400, body: { error: "Deze Client ID is geblokkeerd" } }, "Deze Client ID is geblokkeerd"],
    ["an answer without an address", { status: 200, body: {} }, "Mislukt"],
    ["an address that is no https page", { status: 200, body: { url: "javascript:alert(1)" } }, "Mislukt"],
  ])("a failed own-app call flashes %s and opens nothing", async (_name, failure, text) => {
    await fail("POST", `/guilds/${G1}/spotify/own-app`, failure.status, { body: failure.body });
    const { page } = await openTab({ tab: "sources" });
    await card(page).getByLabel("Client ID").fill(CLIENT_ID);
    await connectButton(page).click();
    await flashed(page, text, "bad");
    expect(await calls(page, "plugin:opener")).toEqual([]);
    expect(await card(page).getByLabel("Client ID").inputValue()).toBe(CLIENT_ID);
  });

  it("disconnects after a failed try; changing the Client ID shows the steps until cancelled", async () => {
    await seedSources({ spotify: { connected: true, ownApp: false, spotifyDisplayName: "Anna", connectedAt: "bad date" } });
    await fail("DELETE", `/guilds/${G1}/spotify`, 500, { body: { error: "kapot" }, times: 1 });
    const { page } = await openTab({ tab: "sources" });
    await card(page).getByText("Gekoppeld via KUV Bot-app", { exact: true }).waitFor(WAIT);
    expect(await card(page).getByTestId("np-spotify-account").innerText()).toMatch(/Gekoppeld als Anna\s+Via de KUV Bot-app \(alleen voor de bot-eigenaar\)\s/);
    expect(await card(page).getByTestId("np-spotify-account").innerText()).not.toContain("sinds");

    await card(page).getByRole("button", { name: "Eigen app gebruiken" }).click();
    await card(page).getByTestId("np-spotify-steps").waitFor(WAIT);
    await card(page).getByRole("button", { name: "Annuleren" }).click();
    await card(page).getByTestId("np-spotify-steps").waitFor({ state: "detached", ...WAIT });

    await card(page).getByRole("button", { name: "Ontkoppelen" }).click();
    await flashed(page, "Mislukt, probeer opnieuw.", "bad");
    expect(await card(page).getByText("Gekoppeld via KUV Bot-app").count()).toBe(1);
    await card(page).getByRole("button", { name: "Ontkoppelen" }).click();
    await flashed(page, "Spotify losgekoppeld.", "good");
    await card(page).getByText("Niet gekoppeld", { exact: true }).waitFor(WAIT);
    expect((await requests("DELETE", `/guilds/${G1}/spotify`)).length).toBe(2);
    expect((await requests("GET", `/guilds/${G1}/spotify`)).length).toBe(2);
  });
});

describe("sources tab: order, manual track, silence", () => {
  const row = (page: Page, source: string) => page.getByTestId("np-source-order").locator(`[data-source=${source}]`);

  it("lists all three sources when none is stored and saves a move at once", async () => {
    await seedConfig({ sourceOrder: [] });
    const push = await fetch(`${bed.service.url}/guilds/${G1}/now-playing/external`, {
      method: "POST",
      headers: { Authorization: "Bearer dev-token", "Content-Type": "application/json" },
      body: JSON.stringify({ playing: true, title: "Song", artist: "Artist", player: "vlc" }),
    });
    expect(push.ok).toBe(true);
    const { page } = await openTab({ tab: "sources" });
    await row(page, "EXTERNAL").getByText("actief · vlc").waitFor(WAIT);
    expect(await page.getByTestId("np-source-order").locator("li").evaluateAll((li) => li.map((l) => l.getAttribute("data-source")))).toEqual([
      "SPOTIFY",
      "EXTERNAL",
      "MANUAL",
    ]);
    expect(await row(page, "SPOTIFY").innerText()).toContain("niet gekoppeld");
    expect(await row(page, "MANUAL").innerText()).toContain("leeg");

    expect(await row(page, "SPOTIFY").getByRole("button", { name: "Hoger" }).isDisabled()).toBe(true);
    expect(await row(page, "MANUAL").getByRole("button", { name: "Lager" }).isDisabled()).toBe(true);
    await row(page, "SPOTIFY").getByRole("button", { name: "Lager" }).click();
    expect(await nextSave(0)).toEqual({ sourceOrder: ["EXTERNAL", "SPOTIFY", "MANUAL"] });
    await row(page, "MANUAL").getByRole("button", { name: "Hoger" }).click();
    expect(await nextSave(1)).toEqual({ sourceOrder: ["EXTERNAL", "MANUAL", "SPOTIFY"] });
  });

  it("fills the manual track once from the stored one, looks links up and shows or clears the track", async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    await seedConfig({ manualOverride: { title: hostile, artist: "DJ <b>Bold</b>", album: "Live", artworkUrl: "javascript:alert(1)", link: "https://soundcloud.com/dj/set" } });
    await seedSources({
      lookups: {
        "https://open.spotify.com/track/abc": { title: "Gevonden", artist: "Artiest", artworkUrl: "https://i.scdn.co/image/abc" },
        "https://open.spotify.com/track/empty": {},
      },
    });
    const { page, errors } = await openTab({ tab: "sources" });
    const field = (label: string) => page.getByTestId("np-manual").getByLabel(label, { exact: true });
    const values = async () => Promise.all(["Link (optioneel)", "Titel", "Artiest", "Album", "Hoes (link)"].map((l) => field(l).inputValue()));
    expect(await values()).toEqual(["https://soundcloud.com/dj/set", hostile, "DJ <b>Bold</b>", "Live", "javascript:alert(1)"]);
    expect(await page.getByTestId("np-manual-art").count()).toBe(0);
    expect(await row(page, "MANUAL").innerText()).toContain("ingesteld");

    // Lookups that find nothing flash and leave every field as it was.
    for (const [link, text] of [
      ["geen link", "url: moet een http(s)-link zijn"],
      ["https://open.spotify.com/track/unknown", "Geen nummer gevonden voor deze link"],
      ["https://open.spotify.com/track/empty", "Niet gevonden"],
    ]) {
      await field("Link (optioneel)").fill(link);
      await page.getByRole("button", { name: "Ophalen", exact: true }).click();
      await flashed(page, text, "bad");
      expect((await values()).slice(1)).toEqual([hostile, "DJ <b>Bold</b>", "Live", "javascript:alert(1)"]);
    }
    const [lookup] = (await requests("GET", `/guilds/${G1}/now-playing/lookup`)).slice(-1);
    expect(lookup.query).toEqual({ url: "https://open.spotify.com/track/empty" });

    // A found track without an album keeps the album typed.
    await field("Link (optioneel)").fill("https://open.spotify.com/track/abc");
    await page.getByRole("button", { name: "Ophalen", exact: true }).click();
    await page.waitForFunction(() => (document.getElementById("np-manual-title") as HTMLInputElement).value === "Gevonden", null, WAIT);
    expect(await values()).toEqual(["https://open.spotify.com/track/abc", "Gevonden", "Artiest", "Live", "https://i.scdn.co/image/abc"]);
    await page.getByTestId("np-manual-art").waitFor(WAIT);

    await fail("POST", `/guilds/${G1}/now-playing/manual`, 500, { body: { error: "Dienst even weg" }, times: 1 });
    await page.getByRole("button", { name: "Nu tonen", exact: true }).click();
    await flashed(page, "Dienst even weg", "bad");
    expect(await values()).toEqual(["https://open.spotify.com/track/abc", "Gevonden", "Artiest", "Live", "https://i.scdn.co/image/abc"]);

    await field("Titel").fill(`  ${hostile}  `);
    await field("Album").fill("   ");
    await field("Hoes (link)").fill("");
    await page.getByRole("button", { name: "Nu tonen", exact: true }).click();
    await flashed(page, "Staat nu op stream (zolang geen hogere bron iets speelt).", "good");
    const shown = await waitForRequests("POST", `/guilds/${G1}/now-playing/manual`, 2);
    expect(shown[1].body).toEqual({ title: hostile, artist: "Artiest", album: null, artworkUrl: null, link: "https://open.spotify.com/track/abc" });
    // The page takes the stored track again.
    await waitForRequests("GET", CONFIG, 2);
    await screenshot(page, "now-playing-sources-manual.png");

    await page.getByRole("button", { name: "Wissen" }).click();
    await flashed(page, "Handmatig nummer gewist.", "good");
    expect((await waitForRequests("POST", `/guilds/${G1}/now-playing/manual`, 3))[2].body).toEqual({});
    expect(await values()).toEqual(["", "", "", "", ""]);
    await row(page, "MANUAL").getByText("leeg").waitFor(WAIT);
    expect(await page.getByRole("button", { name: "Nu tonen", exact: true }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Ophalen", exact: true }).isDisabled()).toBe(true);

    await page.getByLabel("Automatisch wissen na").selectOption({ label: "1 uur" });
    expect(await nextSave(0)).toEqual({ manualAutoClearMinutes: 60 });
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(errors).toEqual([]);
  });

  it("saves every choice for silence at once and the typed values after 600 ms", async () => {
    await seedConfig({ pauseHideSeconds: 40, pauseBehavior: "SHOW" });
    const { page } = await openTab({ tab: "sources", clock: true });
    const pause = page.getByRole("radiogroup", { name: "Bij pauze" });
    const idle = page.getByRole("radiogroup", { name: "Geen enkele bron speelt" });
    const saves = savesOf(page);
    const expectSave = saves.next;

    await pause.getByRole("radio", { name: "Meteen verbergen" }).click();
    await expectSave({ pauseBehavior: "HIDE" });
    await pause.getByRole("radio", { name: "Na 40 s verbergen" }).click();
    await expectSave({ pauseBehavior: "HIDE_AFTER" });
    const seconds = page.getByLabel("Seconden tot verbergen");
    const pauseCases = [
      ["", 15],
      ["0", 1],
      ["900", 600],
      ["25", 25],
    ] as const;
    await saves.typed(seconds, "pauseHideSeconds", pauseCases, 600);
    await pause.getByRole("radio", { name: "Na 25 s verbergen" }).waitFor(WAIT);
    await pause.getByRole("radio", { name: "Blijven tonen" }).click();
    await expectSave({ pauseBehavior: "SHOW" });
    expect(await seconds.count()).toBe(0);

    for (const [choice, value] of [
      ["Laatste nummer", "LAST"],
      ["Tekst tonen", "TEXT"],
    ]) {
      await idle.getByRole("radio", { name: choice }).click();
      await expectSave({ idleBehavior: value });
    }
    const idleText = page.getByPlaceholder("Even geen muziek");
    await saves.typed(idleText, "idleText", [["Zo terug", "Zo terug"]], 600);
    await idle.getByRole("radio", { name: "Verbergen" }).click();
    await expectSave({ idleBehavior: "HIDE" });

    await page.getByRole("switch", { name: "Advertenties" }).click();
    await expectSave({ hideAds: false });
    await page.getByRole("switch", { name: "Scheldwoorden in titels" }).click();
    await expectSave({ censorExplicit: true });
    await page.getByLabel("Geschiedenis bewaren").selectOption({ label: "90 dagen" });
    await expectSave({ historyDays: 90 });
    await screenshot(page, "now-playing-sources-silence.png");
  });
});

describe("behaviour tab", () => {
  it("shows a stored POPUP as 'Bij nieuw nummer' and saves the mode, popup length and reminder", async () => {
    await seedConfig({ displayMode: "POPUP" });
    const { page, errors } = await openTab({ tab: "behavior", clock: true });
    const modes = page.getByRole("radiogroup", { name: "Wanneer is de widget zichtbaar?" });
    expect(await modes.getByRole("radio", { checked: true }).innerText()).toMatch(/^Bij nieuw nummer/);
    await screenshot(page, "now-playing-behaviour.png");
    const saves = savesOf(page);
    const expectSave = saves.next;

    await modes.getByRole("radio", { name: /^Alleen op commando/ }).click();
    await expectSave({ displayMode: "COMMAND" });
    const lengthCases = [
      ["", 8],
      ["1", 2],
      ["500", 120],
      ["12", 12],
    ] as const;
    await saves.typed(page.getByLabel("Hoe lang in beeld"), "popupLengthSeconds", lengthCases, 600);
    await page.getByRole("switch", { name: "Ook halverwege het nummer tonen" }).click();
    await expectSave({ popupMidSong: true });
    await page.getByLabel("Herinnering").selectOption({ label: "elke 10 minuten" });
    await expectSave({ reminderMinutes: 10 });
    expect(errors).toEqual([]);
  });

  it("adds trimmed scene names once, removes them with ×, and posts to text and announcement channels only", async () => {
    await seedConfig({}, {
      channels: [
        { id: "300000000000000001", name: "algemeen", type: 0, position: 0 },
        { id: "300000000000000003", name: "Praten", type: 2, position: 1 },
        { id: "300000000000000004", name: "nieuws", type: 5, position: 2 },
      ],
    });
    const { page } = await openTab({ tab: "behavior" });
    await page.getByText("Op alle scènes zichtbaar.").waitFor(WAIT);
    const name = page.getByLabel("Naam van de scène");
    await name.fill("  BRB  ");
    await name.press("Enter");
    expect(await nextSave(0)).toEqual({ hideOnScenes: ["BRB"] });
    expect(await name.inputValue()).toBe("");
    for (const typed of ["BRB", "   "]) {
      await name.fill(typed);
      await name.press("Enter");
    }
    await name.fill("Starting soon");
    await page.getByRole("button", { name: "Toevoegen", exact: true }).click();
    expect(await nextSave(1)).toEqual({ hideOnScenes: ["BRB", "Starting soon"] });
    await page.getByRole("button", { name: "BRB verwijderen" }).click();
    expect(await nextSave(2)).toEqual({ hideOnScenes: ["Starting soon"] });
    expect(await page.getByTestId("np-hidden-scenes").innerText()).toBe("Starting soon\n×");

    const channel = page.getByLabel("Post nieuwe nummers in");
    expect(await channel.locator("option").allInnerTexts()).toEqual(["uit", "# algemeen", "# nieuws"]);
    expect(await page.getByRole("switch", { name: "Alleen tijdens een livestream" }).count()).toBe(0);
    await channel.selectOption({ label: "# nieuws" });
    expect(await nextSave(3)).toEqual({ discordChannelId: "300000000000000004" });
    await page.getByRole("switch", { name: "Alleen tijdens een livestream" }).click();
    expect(await nextSave(4)).toEqual({ discordOnlyLive: false });
    await page.getByRole("switch", { name: "Eén bericht bijwerken" }).click();
    expect(await nextSave(5)).toEqual({ discordEditSingle: false });
    await channel.selectOption({ label: "uit" });
    expect(await nextSave(6)).toEqual({ discordChannelId: null });
    expect(await saveCount()).toBe(7);
  });

  describe("scenes from OBS Studio", () => {
    let obs: ObsStudio | undefined;
    beforeAll(async () => {
      obs = await startObsStudio({ password: "geheim123" });
      const client = new ObsWebSocketClient(WebSocket as unknown as typeof globalThis.WebSocket);
      await client.connect(obs.url, obs.password, 30_000);
      for (const sceneName of ["BRB", "Einde"]) await client.request("CreateScene", { sceneName });
      client.close();
    }, 150_000);
    afterAll(() => obs?.stop(), 60_000);

    const obsStorage = (url: string, password: string) => ({ "kuv.obsWebsocket": JSON.stringify({ url, password }) });

    it("offers the scenes not yet listed and adds one", async () => {
      await seedConfig({ hideOnScenes: ["BRB"] });
      const { page } = await openTab({ tab: "behavior", storage: obsStorage(obs!.url, obs!.password) });
      await page.getByRole("button", { name: "Scènes ophalen uit OBS" }).click();
      const offered = page.getByTestId("np-obs-scenes");
      await offered.getByRole("button", { name: "+ Einde" }).waitFor(WAIT);
      const names = await offered.getByRole("button").allInnerTexts();
      expect(names).not.toContain("+ BRB");
      await screenshot(page, "now-playing-behaviour-obs-scenes.png");
      await offered.getByRole("button", { name: "+ Einde" }).click();
      expect(await nextSave(0)).toEqual({ hideOnScenes: ["BRB", "Einde"] });
      await offered.getByRole("button", { name: "+ Einde" }).waitFor({ state: "detached", ...WAIT });
    });

    it.each([
      ["a wrong password", (o: ObsStudio) => obsStorage(o.url, "fout"), "Wachtwoord klopt niet — vul het in onder OBS & overlays."],
      ["no OBS at the address", () => obsStorage("ws://127.0.0.1:9", ""), "OBS niet bereikbaar. Staat OBS open met de WebSocket-server aan?"],
    ])("says so for %s", async (_name, storage, text) => {
      const { page } = await openTab({ tab: "behavior", storage: storage(obs!) });
      await page.getByRole("button", { name: "Scènes ophalen uit OBS" }).click();
      await page.getByRole("alert").getByText(text, { exact: true }).waitFor(WAIT);
      expect(await page.getByTestId("np-obs-scenes").count()).toBe(0);
    });
  });
});

describe("chat tab", () => {
  it("saves the whole platform table, command names as typed and the answers with their tokens", async () => {
    const { page, errors } = await openTab({ tab: "chat", clock: true });
    const saves = savesOf(page);
    const expectSave = saves.next;

    await page.getByRole("switch", { name: "YouTube: Actief" }).click();
    await expectSave({
      chatPlatforms: {
        twitch: { enabled: true, reply: true, popup: true },
        kick: { enabled: true, reply: true, popup: true },
        youtube: { enabled: true, reply: true, popup: false },
        discord: { enabled: true, reply: true, popup: true },
      },
    });

    const commands = page.getByLabel("Huidig nummer");
    expect(await commands.inputValue()).toBe("!song, !np");
    for (const [typed, saved, shown, leave] of [
      ["song np,  !Now", ["!song", "!np", "!Now"], "!song, !np, !Now", "Enter"],
      ["a b c d e f", ["!a", "!b", "!c", "!d", "!e"], "!a, !b, !c, !d, !e", "Tab"],
      [" ,, , ", null, "", "Tab"],
    ] as const) {
      await commands.fill(typed);
      await commands.press(leave);
      if (saved) await expectSave({ chatCommands: saved });
      expect(await commands.inputValue()).toBe(shown);
    }
    await saves.none();
    await saves.typed(page.getByLabel("Vorig nummer (leeg = uit)"), "lastSongCommand", [["  !vorige ", "!vorige"]], 800);

    // Before any answer field had focus, a token goes to the first.
    await page.getByRole("button", { name: "{title}", exact: true }).click();
    await page.clock.runFor(300);
    await expectSave({ replyTemplate: "Nu speelt: {title} van {artist} · {link} {title}" });
    const idle = page.getByLabel("Als er niets speelt", { exact: true });
    await saves.typed(idle, "replyIdleTemplate", [["Stil, {user}", "Stil, {user}"]], 800);
    await page.getByRole("button", { name: "{requester}", exact: true }).click();
    await page.getByRole("button", { name: "{album}", exact: true }).click();
    await page.clock.runFor(300);
    await expectSave({ replyIdleTemplate: "Stil, {user} {requester} {album}" });
    expect(await idle.inputValue()).toBe("Stil, {user} {requester} {album}");

    await saves.typed(page.getByLabel("Cooldown per kijker"), "userCooldownSeconds", [["", 0]], 600);
    await saves.typed(page.getByLabel("Cooldown voor iedereen"), "globalCooldownSeconds", [["5000", 3600], ["-3", 0]], 600);
    await page.getByRole("radio", { name: "song.link (alle diensten)" }).click();
    await expectSave({ linkMode: "SONGLINK" });
    await screenshot(page, "now-playing-chat.png");
    expect(errors).toEqual([]);
  });
});

describe("the double's Spotify and manual-track rules", () => {
  const call = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(`${bed.service.url}/guilds/${G1}/${path}`, {
      method,
      headers: { Authorization: "Bearer dev-token", "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: res.status, body: res.status === 204 ? undefined : await res.json() };
  };

  it("refuses what the service refuses and records a failed connection as the last error", async () => {
    expect(await call("POST", "spotify/own-app", { clientId: "xyz", client: "desktop" })).toMatchObject({
      status: 400,
      body: { error: { fieldErrors: { clientId: ["moet een Client ID van 32 tekens (0-9, a-f) zijn"] } } },
    });
    expect((await call("POST", "spotify/own-app", { clientId: CLIENT_ID, client: "web" })).status).toBe(400);
    await expect(control("POST", "/_control/spotify-callback", { guildId: G1, result: "connected" })).rejects.toThrow(/409/);

    expect((await call("POST", "spotify/own-app", { clientId: ` ${CLIENT_ID} `, client: "desktop" })).status).toBe(200);
    expect(await control("POST", "/_control/spotify-callback", { guildId: G1, result: "denied" })).toEqual({ link: "vedozi://spotify-callback?connected=0" });
    expect((await call("GET", "spotify")).body).toMatchObject({ connected: false, lastError: "denied" });

    for (const body of [{ title: "  " }, { title: "x", artworkUrl: "javascript:alert(1)" }, { title: "x", extra: 1 }, []]) {
      expect((await call("POST", "now-playing/manual", body)).status, JSON.stringify(body)).toBe(400);
    }
    expect((await call("POST", "now-playing/manual", { title: " Set ", link: "https://soundcloud.com/a/b" })).body).toMatchObject({
      manualOverride: { title: "Set", artist: "", album: null, artworkUrl: null, link: "https://soundcloud.com/a/b" },
    });
    expect((await call("GET", "now-playing-config")).body).toMatchObject({ manualOverride: { title: "Set" } });
    expect((await call("POST", "now-playing/manual", {})).body).toEqual({ manualOverride: null, manualSetAt: null });
  });
});
