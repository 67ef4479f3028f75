// The "OBS & overlays" tab of the now-playing page in Chromium, against the service double, a
// small OBS WebSocket 5 server of the test's own and, for placing the link, OBS Studio itself.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import { npDesignTemplates } from "../../schemas/now-playing-templates";
import { ObsWebSocketClient } from "../../shell/obs";
import { startObsStudio, type ObsStudio } from "../obs-studio";
import { startFakeObs, type FakeObs } from "./fake-obs";
import { artifactScreenshot as screenshot, openPage, useTestBed } from "./harness";

const bed = useTestBed();
const control = (method: string, path: string, body?: unknown) => bed.service.control(method, path, body);

const G1 = "200000000000000001";
const WAIT = { timeout: 15_000 };
const CONFIG = `/guilds/${G1}/now-playing-config`;
const TOKEN_PATH = `/guilds/${G1}/now-playing/widget-token`;
const DASHBOARD = "https://dash.example/";

const seedConfig = (config: Record<string, unknown>) => control("PUT", "/_control/state", { nowPlaying: { [G1]: { config } } });
const seedOverlays = (overlays: unknown[]) => control("PUT", "/_control/state", { songRequests: { [G1]: { overlays } } });

const requests = (method: string, path: string) => bed.service.requests(method, path);
const waitForRequests = (method: string, path: string, count: number) => bed.service.waitForRequests(method, path, count);

async function until(what: string, check: () => boolean) {
  const deadline = Date.now() + 15_000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`not within 15 s: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

type Open = {
  obs?: { url: string; password: string };
  /** Answers the default OBS address with this server. */
  defaultObs?: FakeObs;
  clock?: boolean;
};

/** The page on the OBS tab; what must be in place before its scripts run is set up on a blank page first. */
async function openObsTab({ obs, defaultObs, clock }: Open = {}) {
  const storage: Record<string, string> = {
    kuv_desktop_api_url: bed.service.url,
    kuv_desktop_session_token: "dev-token",
    kuv_desktop_dashboard_url: DASHBOARD,
    i18nextLng: "nl",
  };
  if (obs) storage["kuv.obsWebsocket"] = JSON.stringify(obs);
  const opened = await openPage(bed.browser, "about:blank", { storage }, "nl-BE", {
    viewport: { width: 1440, height: 1400 },
    permissions: ["clipboard-read", "clipboard-write"],
  });
  bed.open.push(() => opened.context.close());
  const { page, context } = opened;
  if (defaultObs) {
    await context.routeWebSocket("ws://127.0.0.1:4455/", (ws) =>
      defaultObs.attach({
        send: (text) => ws.send(text),
        close: (code) => void ws.close({ code }),
        onMessage: (handler) => ws.onMessage((m) => handler(String(m))),
        onClose: (handler) => ws.onClose(() => handler()),
      }),
    );
  }
  if (clock) await page.clock.install();
  opened.errors.length = 0;
  await page.goto(`${bed.dist.url}/#/now-playing#obs`);
  await page.getByTestId("np-tab-obs").waitFor(WAIT);
  return opened;
}

const statusOf = (page: Page) => page.getByTestId("np-obs-status");
const waitForStatus = (page: Page, status: string) => page.locator(`[data-testid=np-obs-status][data-status=${status}]`).waitFor(WAIT);
const flash = (page: Page) => page.getByTestId("np-flash");
const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const withObs = async (options: Parameters<typeof startFakeObs>[0], run: (obs: FakeObs) => Promise<void>) => {
  const obs = await startFakeObs(options);
  try {
    await run(obs);
  } finally {
    await obs.close();
  }
};

describe("OBS connection", () => {
  it("connects to the default address when none is set, and keeps a configured input that OBS no longer reports", async () => {
    await withObs({ meterInputs: ["Mic/Aux", "Desktop Audio"] }, async (obs) => {
      await seedConfig({ obsWsUrl: "", obsAudioInput: "Spotify" });
      const { page, errors } = await openObsTab({ defaultObs: obs });
      await waitForStatus(page, "live");
      expect(await statusOf(page).innerText()).toBe("verbonden — soundwave reageert op OBS");
      expect(obs.identified).toContain(65536);

      const input = page.getByLabel("Luisteren naar");
      await page.waitForFunction(() => (document.getElementById("np-obs-input") as HTMLSelectElement).options.length === 4, null, WAIT);
      expect(await input.locator("option").allInnerTexts()).toEqual(["Luidste geluidsbron (aanbevolen)", "Spotify", "Mic/Aux", "Desktop Audio"]);
      expect(await input.inputValue()).toBe("Spotify");

      await input.selectOption("Desktop Audio");
      expect((await waitForRequests("PUT", CONFIG, 1))[0].body).toEqual({ obsAudioInput: "Desktop Audio" });
      await input.selectOption("");
      expect((await waitForRequests("PUT", CONFIG, 2))[1].body).toEqual({ obsAudioInput: null });
      await screenshot(page, "np-obs-connected.png");
      expect(errors).toEqual([]);
    });
  });

  it("shows a wrong password, then saves the right one to the shell and the service without keeping it in the page", async () => {
    await withObs({ password: "goed-wachtwoord" }, async (obs) => {
      await seedConfig({ obsWsUrl: obs.url });
      const { page, errors } = await openObsTab({ obs: { url: obs.url, password: "fout" } });
      await waitForStatus(page, "auth");
      expect(await statusOf(page).innerText()).toBe("wachtwoord klopt niet");
      const field = page.getByLabel("Wachtwoord");
      expect(await field.getAttribute("type")).toBe("password");
      expect(await field.getAttribute("placeholder")).toBe("OBS → Extra → WebSocket-instellingen");
      await screenshot(page, "np-obs-wrong-password.png");

      await field.fill("goed-wachtwoord");
      await button(page, "Opslaan & testen").click();
      await waitForStatus(page, "live");
      const [put] = await waitForRequests("PUT", CONFIG, 1);
      expect(put.body).toEqual({ obsWsPassword: "goed-wachtwoord" });
      expect(JSON.parse((await page.evaluate(() => localStorage.getItem("kuv.obsWebsocket")))!)).toEqual({ url: obs.url, password: "goed-wachtwoord" });
      const answered = await page.evaluate((path) => fetch(localStorage.getItem("kuv_desktop_api_url") + path, { headers: { Authorization: "Bearer dev-token" } }).then((r) => r.json()), CONFIG);
      expect(answered).toMatchObject({ hasObsPassword: true });
      expect(answered).not.toHaveProperty("obsWsPassword");
      await page.waitForFunction(() => document.getElementById("np-obs-password")?.getAttribute("placeholder") === "•••••• (opgeslagen)", null, WAIT);

      // An empty field is no new password: the one the service keeps stays.
      await field.fill("");
      await button(page, "Opslaan & testen").click();
      await waitForStatus(page, "auth");
      expect(await requests("PUT", CONFIG)).toHaveLength(1);
      expect(errors).toEqual([]);
    });
  });

  it("closes the meter's connection when the page is left, and nothing connects again", async () => {
    await withObs({ meterInputs: ["Desktop Audio"] }, async (obs) => {
      // The preview's soundwave and the tab share the one connection.
      await seedConfig({ obsWsUrl: "", layout: npDesignTemplates.find((t) => t.id === "wave")!.build() });
      const { page, errors } = await openObsTab({ defaultObs: obs, clock: true });
      await waitForStatus(page, "live");
      await until("one connection", () => obs.open() === 1);
      const made = obs.identified.length;

      // Another tab without the OBS card keeps it for the preview's wave.
      await page.getByRole("tab", { name: "Overzicht" }).click();
      await page.getByTestId("np-tab-overview").waitFor(WAIT);
      await page.clock.runFor(6_000);
      expect(obs.open()).toBe(1);
      expect(obs.identified.length).toBe(made);

      await page.evaluate(() => (location.hash = "#/overview"));
      await page.getByTestId("welcome").waitFor(WAIT);
      await until("the connection closed", () => obs.open() === 0);
      await page.clock.runFor(15_000);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      expect(obs.open()).toBe(0);
      expect(obs.identified.length).toBe(made);
      expect(errors).toEqual([]);
    });
  });

  it("saves a typed address once after the delay, refuses one that is no address, and says when OBS is not there", async () => {
    await seedConfig({ obsWsUrl: "ws://127.0.0.1:1" });
    const { page, errors } = await openObsTab({ clock: true });
    await page.clock.pauseAt(Date.now() + 1000);
    await waitForStatus(page, "unreachable");
    expect(await statusOf(page).innerText()).toBe("OBS niet bereikbaar");
    await page.getByText("Zet in OBS: Extra → WebSocket-serverinstellingen → server inschakelen (poort 4455).").waitFor(WAIT);

    const address = page.getByLabel("Adres");
    await address.fill("geen adres");
    await page.getByRole("alert").filter({ hasText: "Geen geldig adres" }).waitFor(WAIT);
    await address.fill("ws://127.0.0.1:");
    await address.fill("ws://127.0.0.1:4456");
    await page.clock.runFor(799);
    expect(await requests("PUT", CONFIG)).toHaveLength(0);
    await page.clock.runFor(1);
    const [put] = await waitForRequests("PUT", CONFIG, 1);
    expect(put.body).toEqual({ obsWsUrl: "ws://127.0.0.1:4456" });
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(errors).toEqual([]);
  });
});

describe("overlays", () => {
  const overlays = [
    { id: "ov-stream", name: "Stream", width: 1920, height: 1080, open: true, widgets: [{ id: "w0", type: "NOW_PLAYING", name: "Now Playing", x: 40, y: 880, width: 560, height: 160 }, { id: "m1", type: "MEDIA_SHARE", name: "Media" }] },
    { id: "ov-klein", name: "Klein", width: 1000, height: 600, widgets: [] },
    { id: "ov-kaal", name: "Zonder maten", widgets: [] },
  ];

  it("lists the overlays with the widget and adds it, scaled, to another one", async () => {
    await seedOverlays(overlays);
    const { page, errors } = await openObsTab();
    const list = page.getByTestId("np-obs-overlays");
    await list.getByText("Stream").waitFor(WAIT);
    expect(await list.locator("li").count()).toBe(1);
    expect(await list.innerText()).toContain("560 × 160 px op 40, 880");
    await list.getByText("open in OBS").waitFor(WAIT);

    const choice = page.getByLabel("Overlay");
    expect(await choice.locator("option").allInnerTexts()).toEqual(["Kies een overlay…", "Klein", "Zonder maten", "Stream"]);
    expect(await button(page, "Toevoegen").isDisabled()).toBe(true);

    const cases = [
      { id: "ov-klein", name: "Klein", placed: { x: 40, y: 446, width: 400, height: 114 } },
      // Without sizes the overlay counts as full HD.
      { id: "ov-kaal", name: "Zonder maten", placed: { x: 40, y: 880, width: 560, height: 160 } },
    ];
    for (const [i, c] of cases.entries()) {
      await choice.selectOption(c.id);
      await button(page, "Toevoegen").click();
      await flash(page).getByText(`Toegevoegd aan "${c.name}". Open de overlay om hem te verslepen en te publiceren.`).waitFor(WAIT);
      const posted = await waitForRequests("POST", `/guilds/${G1}/overlays/${c.id}/widgets`, 1);
      expect(posted[0].body).toEqual({ type: "NOW_PLAYING", name: "Now Playing", ...c.placed, zIndex: 50, enabled: true, settings: {} });
      await list.locator("li").nth(i + 1).waitFor(WAIT);
      expect(await choice.inputValue()).toBe("");
    }
    expect(await list.innerText()).toContain("400 × 114 px op 40, 446");
    await screenshot(page, "np-obs-overlays.png");
    expect(errors).toEqual([]);
  });

  it("flashes why adding failed", async () => {
    await seedOverlays(overlays);
    await control("POST", "/_control/fail", { method: "POST", path: `/guilds/${G1}/overlays/ov-klein/widgets`, status: 409, body: { error: "Deze overlay zit vol" } });
    const { page } = await openObsTab();
    await page.getByLabel("Overlay").selectOption("ov-klein");
    await button(page, "Toevoegen").click();
    await page.locator("[data-testid=np-flash][data-tone=bad]").getByText("Deze overlay zit vol").waitFor(WAIT);
    expect(await page.getByLabel("Overlay").inputValue()).toBe("ov-klein");
  });

  it("says when the list cannot be read, and reads it again on a retry", async () => {
    await seedOverlays(overlays);
    await control("POST", "/_control/fail", { method: "GET", path: `/guilds/${G1}/now-playing/overlays`, status: 503, times: 1 });
    const { page, errors } = await openObsTab();
    const failed = page.getByTestId("np-overlays-load-failed");
    await failed.getByText("De overlays konden niet geladen worden.", { exact: true }).waitFor(WAIT);
    await screenshot(page, "np-obs-overlays-failed.png");
    await failed.getByRole("button", { name: "Opnieuw proberen" }).click();
    await page.getByTestId("np-obs-overlays").getByText("Stream").waitFor(WAIT);
    expect(await failed.count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("says so when no overlay holds the widget", async () => {
    const { page } = await openObsTab();
    await page.getByText("Nog in geen enkele overlay.").waitFor(WAIT);
  });
});

describe("standalone link", () => {
  const copied = (page: Page) => page.evaluate(() => navigator.clipboard.readText());

  it("shows the token as dots, copies the real link, and a new link replaces it for good", async () => {
    await seedConfig({ widgetToken: "geheim-token-1" });
    const { page, errors } = await openObsTab();
    const field = page.getByLabel("Link voor OBS");
    await field.waitFor(WAIT);
    expect(await field.inputValue()).toBe(`https://dash.example/overlay/${G1}/now-playing?token=••••••••`);
    expect(await page.content()).not.toContain("geheim-token-1");
    await button(page, "Kopiëren").click();
    await flash(page).getByText("Link gekopieerd.").waitFor(WAIT);
    expect(await copied(page)).toBe(`https://dash.example/overlay/${G1}/now-playing?token=geheim-token-1`);
    expect(await page.getByText("560 px").count()).toBe(1);

    await page.getByTitle("Nieuwe link maken (de oude stopt)").click();
    await flash(page).getByText("Nieuwe link gemaakt. Een oude link werkt niet meer.").waitFor(WAIT);
    const answered = (await page.evaluate((path) => fetch(localStorage.getItem("kuv_desktop_api_url") + path, { headers: { Authorization: "Bearer dev-token" } }).then((r) => r.json()), CONFIG)) as { widgetToken: string };
    expect(answered.widgetToken).not.toBe("geheim-token-1");

    // Another tab and back: the new link, not the one the page loaded with.
    await page.getByRole("tab", { name: "Overzicht" }).click();
    await page.getByRole("tab", { name: "OBS & overlays" }).click();
    await button(page, "Kopiëren").click();
    await page.waitForFunction(() => document.querySelector("[data-testid=np-flash]")?.textContent === "Link gekopieerd.", null, WAIT);
    expect(await copied(page)).toBe(`https://dash.example/overlay/${G1}/now-playing?token=${answered.widgetToken}`);
    await screenshot(page, "np-obs-link.png");
    expect(errors).toEqual([]);
  });

  it("keeps the old link and flashes nothing when no new one can be made", async () => {
    await seedConfig({ widgetToken: "oud-token" });
    await control("POST", "/_control/fail", { method: "POST", path: TOKEN_PATH, status: 500, body: { error: "Even niet" } });
    const { page } = await openObsTab();
    await page.getByTitle("Nieuwe link maken (de oude stopt)").click();
    await page.getByRole("alert").filter({ hasText: "Even niet" }).waitFor(WAIT);
    expect(await flash(page).count()).toBe(0);
    await button(page, "Kopiëren").click();
    await flash(page).getByText("Link gekopieerd.").waitFor(WAIT);
    expect(await copied(page)).toBe(`https://dash.example/overlay/${G1}/now-playing?token=oud-token`);
  });

  it("offers only to make a link when there is none, and takes no canvas size from a broken design", async () => {
    await seedConfig({ widgetToken: null, layout: { canvas: { w: 0, h: 160 }, elements: [] } });
    const { page, errors } = await openObsTab();
    await button(page, "Link maken").click();
    await flash(page).getByText("Nieuwe link gemaakt. Een oude link werkt niet meer.").waitFor(WAIT);
    expect(await page.getByLabel("Link voor OBS").inputValue()).toMatch(/token=••••••••$/);
    expect(await page.locator("dl").textContent()).toBe("Breedte560 pxHoogte160 pxAchtergronddoorzichtig");
    expect(errors).toEqual([]);
  });

  it("puts the link in the current scene, then updates it, and closes its connection each time", async () => {
    await withObs({ password: "obs-pw" }, async (obs) => {
      await seedConfig({ widgetToken: "tok-obs", obsWsUrl: obs.url });
      const { page, errors } = await openObsTab({ obs: { url: obs.url, password: "obs-pw" } });
      await waitForStatus(page, "live");
      const audioOnly = obs.open();
      await button(page, "In OBS zetten (huidige scène)").click();
      await flash(page).getByText('Browserbron toegevoegd aan scène "Hoofdscène".').waitFor(WAIT);
      await button(page, "In OBS zetten (huidige scène)").click();
      await flash(page).getByText("Bestaande browserbron bijgewerkt.").waitFor(WAIT);
      await until("the placing connections are closed", () => obs.open() === audioOnly);

      const input = obs.inputs.get("KUV Bot · Now Playing");
      expect(input).toEqual({
        kind: "browser_source",
        settings: { url: `https://dash.example/overlay/${G1}/now-playing?token=tok-obs`, width: 560, height: 160, reroute_audio: true, shutdown: false },
      });
      expect(obs.sceneItems.filter((i) => i.source === "KUV Bot · Now Playing")).toEqual([{ scene: "Hoofdscène", source: "KUV Bot · Now Playing" }]);
      expect(errors).toEqual([]);
    });
  });

  it("flashes that OBS is not there when placing fails", async () => {
    await seedConfig({ widgetToken: "tok" });
    const { page } = await openObsTab({ obs: { url: "ws://127.0.0.1:1", password: "" } });
    await button(page, "In OBS zetten (huidige scène)").click();
    await page.locator("[data-testid=np-flash][data-tone=bad]").getByText("OBS niet bereikbaar. Controleer de koppeling hierboven.").waitFor(WAIT);
  });
});

describe("test songs", () => {
  it("each button sends its kind and says so", async () => {
    const { page } = await openObsTab();
    const cases = [
      ["Test nummerwissel", "change", "Testnummer verstuurd."],
      ["Test popup", "popup", "Popup verstuurd."],
      ["Test lange titel", "long", "Lange titel verstuurd."],
      ["Test zonder hoes", "nocover", "Nummer zonder hoes verstuurd."],
    ];
    for (const [i, [label, kind, done]] of cases.entries()) {
      await button(page, label).click();
      await flash(page).getByText(done).waitFor(WAIT);
      expect((await waitForRequests("POST", `/guilds/${G1}/now-playing/test`, i + 1))[i].body).toEqual({ kind });
    }
  });
});

describe("with OBS Studio", () => {
  let studio: ObsStudio | undefined;
  const reader = new ObsWebSocketClient(WebSocket as unknown as typeof globalThis.WebSocket);

  beforeAll(async () => {
    studio = await startObsStudio({ password: "studio-pw", browserSourceStandIn: true });
    await reader.connect(studio.url, studio.password, 30_000);
  }, 120_000);

  afterAll(async () => {
    reader.close();
    await studio?.stop();
  }, 60_000);

  it("places the link in the current scene, and a second time updates it and leaves one scene item", async () => {
    const { url, password } = studio!;
    await seedConfig({ widgetToken: "tok-studio", obsWsUrl: url, layout: { canvas: { w: 640, h: 200 }, elements: [] } });
    const { page, errors } = await openObsTab({ obs: { url, password } });
    await waitForStatus(page, "live");
    const { current } = await reader.scenes();

    await button(page, "In OBS zetten (huidige scène)").click();
    await flash(page).getByText(`Browserbron toegevoegd aan scène "${current}".`).waitFor({ timeout: 30_000 });
    await seedConfig({ widgetToken: "tok-studio-2" });
    await page.reload();
    await button(page, "In OBS zetten (huidige scène)").click();
    await flash(page).getByText("Bestaande browserbron bijgewerkt.").waitFor({ timeout: 30_000 });

    const name = "KUV Bot · Now Playing";
    const { inputSettings, inputKind } = (await reader.request("GetInputSettings", { inputName: name })) as { inputSettings: Record<string, unknown>; inputKind: string };
    expect(inputKind).toBe("browser_source");
    expect(inputSettings).toMatchObject({ url: `https://dash.example/overlay/${G1}/now-playing?token=tok-studio-2`, width: 640, height: 200, reroute_audio: true, shutdown: false });
    const { sceneItems } = (await reader.request("GetSceneItemList", { sceneName: current })) as { sceneItems: Array<{ sourceName: string }> };
    expect(sceneItems.filter((i) => i.sourceName === name)).toHaveLength(1);
    expect(errors).toEqual([]);
  }, 120_000);
});
