// How the now-playing page saves typed settings, in Chromium against the service double: the
// real page on a fixture build whose "Bronnen" tab is a small form of the test's own.
import { cpSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, it } from "vitest";
import { buildFixture } from "./fixture-build";
import { launchChromium, openPage, serveDir, startDevService, type DevService } from "./harness";

const G1 = "200000000000000001";
const CONFIG = `/guilds/${G1}/now-playing-config`;
const WAIT = { timeout: 15_000 };

let browser: Browser;
let fixture: Awaited<ReturnType<typeof buildFixture>>;
let site: Awaited<ReturnType<typeof serveDir>>;
let service: DevService;
const closers: Array<() => Promise<void>> = [];

beforeAll(async () => {
  fixture = await buildFixture("now-playing-page");
  cpSync(resolve(__dirname, "../../../locales"), join(fixture.dir, "locales"), { recursive: true });
  site = await serveDir(fixture.dir);
  service = await startDevService(site.url);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  service?.stop();
  await site?.close();
  fixture?.remove();
});

afterEach(async () => {
  for (const close of closers.splice(0)) await close();
  await service.control("POST", "/_control/reset");
});

async function open() {
  const storage = { kuv_desktop_api_url: service.url, kuv_desktop_session_token: "dev-token", i18nextLng: "nl" };
  const opened = await openPage(browser, "about:blank", { storage });
  closers.push(() => opened.context.close());
  const { page } = opened;
  await page.clock.install();
  opened.errors.length = 0; // the bridge cannot seed storage on about:blank
  await page.goto(`${site.url}/#/now-playing#sources`);
  await page.getByLabel("Tekst bij stilte").waitFor(WAIT);
  await page.clock.pauseAt(Date.now() + 1000);
  const shown = async () => JSON.parse((await page.getByTestId("probe-config").textContent()) ?? "{}");
  return { ...opened, shown };
}

it("two changes within the delay go out as one PUT holding both", async () => {
  const { page, errors, shown } = await open();
  await page.getByLabel("Tekst bij stilte").fill("Even pauze");
  await page.clock.runFor(400);
  await page.getByLabel("Antwoord").fill("Nu: {title}");
  await page.clock.runFor(299);
  expect(await service.requests("PUT", CONFIG)).toEqual([]);
  expect(await shown()).toMatchObject({ idleText: "Even pauze", replyTemplate: "Nu: {title}" });
  await page.clock.runFor(1);
  const [put] = await service.waitForRequests("PUT", CONFIG, 1);
  expect(put.body).toEqual({ idleText: "Even pauze", replyTemplate: "Nu: {title}" });
  await page.clock.runFor(2000);
  expect(await service.requests("PUT", CONFIG)).toHaveLength(1);
  expect(errors).toEqual([]);
});

it("the OBS password goes in the PUT but never into the page's settings", async () => {
  const { page, shown } = await open();
  await page.getByLabel("OBS-wachtwoord").fill("z3er-geheim");
  expect(JSON.stringify(await shown())).not.toContain("z3er-geheim");
  await page.clock.runFor(700);
  const [put] = await service.waitForRequests("PUT", CONFIG, 1);
  expect(put.body).toEqual({ obsWsPassword: "z3er-geheim" });
  // The service's answer says a password is set, and holds none.
  await page.waitForFunction(() => document.querySelector("[data-testid=probe-config]")?.textContent?.includes('"hasObsPassword":true'), null, WAIT);
  expect(JSON.stringify(await shown())).not.toContain("z3er-geheim");
  expect(await shown()).not.toHaveProperty("obsWsPassword");
});

it("a value the service refuses is flashed with its message and goes back to what the service holds", async () => {
  const { page, shown } = await open();
  const stored = (await shown()).replyTemplate;
  expect(stored).not.toBe("");
  await page.getByLabel("Antwoord").fill("");
  await page.clock.runFor(300);
  await page.getByTestId("np-flash").getByText(/^replyTemplate: /).waitFor(WAIT);
  expect(await page.getByTestId("np-flash").getAttribute("data-tone")).toBe("bad");
  await page.waitForFunction((t) => JSON.parse(document.querySelector("[data-testid=probe-config]")?.textContent ?? "{}").replyTemplate === t, stored, WAIT);
  expect(await page.getByLabel("Antwoord").inputValue()).toBe(stored);
});

it("a refused field goes back while another field typed meanwhile waits for its own save", async () => {
  const { page, shown } = await open();
  await service.control("POST", "/_control/fail", { method: "PUT", path: CONFIG, status: 500, times: 1 });
  const stored = (await shown()).replyTemplate;
  await page.getByLabel("Antwoord").fill("Eerst dit");
  await page.clock.runFor(300);
  await service.waitForRequests("PUT", CONFIG, 1);
  await page.getByLabel("Tekst bij stilte").fill("Later");
  await page.getByTestId("np-flash").getByText("Opslaan mislukt").waitFor(WAIT);
  expect(await shown()).toMatchObject({ replyTemplate: stored, idleText: "Later" });
  await page.clock.runFor(600);
  const puts = await service.waitForRequests("PUT", CONFIG, 2);
  expect(puts[1].body).toEqual({ idleText: "Later" });
});
