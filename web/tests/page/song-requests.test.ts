// The song requests page in Chromium against the service double.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { SONG_REQUEST_POLL_MS } from "../../song-requests/song-requests";
import { openPage, useTestBed } from "./harness";

const bed = useTestBed();
const control = (method: string, path: string, body?: unknown) => bed.service.control(method, path, body);

const G1 = "200000000000000001";
const G2 = "200000000000000002";
const WAIT = { timeout: 15_000 };

type Texts = {
  loading: string;
  queue: (n: number) => string;
  empty: (command: string) => string;
  status: Record<"PENDING" | "APPROVED" | "PLAYING" | "PLAYED" | "REJECTED" | "SKIPPED", string>;
  enabled: string;
  command: string;
  maxQueueLength: string;
  dontPush: string;
  fallback: string;
  subsOnly: string;
  modApproval: string;
  saved: string;
  approve: string;
  playNow: string;
  reject: string;
  skip: string;
  delete: string;
  history: string;
  loadFailed: string;
  saveFailed: string;
  retry: string;
  noServers: string;
  deleteFailed: string;
  actionFailed: string;
};

const ENGLISH: Texts = {
  loading: "Loading…",
  queue: (n) => `Queue (${n})`,
  empty: (c) => `No requests yet — viewers use ${c} in Twitch or YouTube chat.`,
  status: { PENDING: "Pending", APPROVED: "Approved", PLAYING: "Playing", PLAYED: "Played", REJECTED: "Rejected", SKIPPED: "Skipped" },
  enabled: "Song requests enabled",
  command: "Command",
  maxQueueLength: "Max queue length",
  dontPush: "Don't push to an overlay",
  fallback: "Media Share",
  subsOnly: "Subscribers only",
  modApproval: "Mod approval required to play",
  saved: "Saved!",
  approve: "Approve",
  playNow: "Play now",
  reject: "Reject",
  skip: "Skip",
  delete: "Delete",
  history: "Recent history",
  loadFailed: "Could not load the song request settings.",
  saveFailed: "Could not save this change.",
  retry: "Try again",
  noServers: "No servers yet. Add the bot to a server to get started.",
  deleteFailed: "Could not delete this request.",
  actionFailed: "Could not change this request.",
};

const DUTCH: Texts = {
  loading: "Laden…",
  queue: (n) => `Wachtrij (${n})`,
  empty: (c) => `Nog geen verzoeken — kijkers gebruiken ${c} in de chat van Twitch of YouTube.`,
  status: { PENDING: "In afwachting", APPROVED: "Goedgekeurd", PLAYING: "Speelt nu", PLAYED: "Afgespeeld", REJECTED: "Afgewezen", SKIPPED: "Overgeslagen" },
  enabled: "Verzoeknummers aan",
  command: "Commando",
  maxQueueLength: "Maximale lengte wachtrij",
  dontPush: "Niet naar een overlay sturen",
  fallback: "Media Share",
  subsOnly: "Alleen abonnees",
  modApproval: "Goedkeuring van een mod nodig om af te spelen",
  saved: "Opgeslagen!",
  approve: "Goedkeuren",
  playNow: "Nu afspelen",
  reject: "Afwijzen",
  skip: "Overslaan",
  delete: "Verwijderen",
  history: "Recente geschiedenis",
  loadFailed: "De instellingen voor verzoeknummers konden niet geladen worden.",
  saveFailed: "Deze wijziging kon niet opgeslagen worden.",
  retry: "Opnieuw proberen",
  noServers: "Nog geen servers. Voeg de bot toe aan een server om te beginnen.",
  deleteFailed: "Dit verzoek kon niet verwijderd worden.",
  actionFailed: "Dit verzoek kon niet gewijzigd worden.",
};

const FRENCH: Texts = {
  loading: "Chargement…",
  queue: (n) => `File d’attente (${n})`,
  empty: (c) => `Aucune demande pour l’instant — les spectateurs utilisent ${c} dans le chat Twitch ou YouTube.`,
  status: { PENDING: "En attente", APPROVED: "Approuvée", PLAYING: "En cours", PLAYED: "Jouée", REJECTED: "Refusée", SKIPPED: "Passée" },
  enabled: "Demandes de chansons activées",
  command: "Commande",
  maxQueueLength: "Longueur maximale de la file",
  dontPush: "Ne pas envoyer vers un overlay",
  fallback: "Media Share",
  subsOnly: "Abonnés uniquement",
  modApproval: "Validation d’un modérateur requise pour jouer",
  saved: "Enregistré !",
  approve: "Approuver",
  playNow: "Jouer maintenant",
  reject: "Refuser",
  skip: "Passer",
  delete: "Supprimer",
  history: "Historique récent",
  loadFailed: "Impossible de charger les réglages des demandes de chansons.",
  saveFailed: "Impossible d’enregistrer cette modification.",
  retry: "Réessayer",
  noServers: "Aucun serveur pour l'instant. Ajoute le bot à un serveur pour commencer.",
  deleteFailed: "Impossible de supprimer cette demande.",
  actionFailed: "Impossible de modifier cette demande.",
};

const LANGUAGES: Array<[string, Texts]> = [
  ["en", ENGLISH],
  ["nl", DUTCH],
  ["fr", FRENCH],
];

type Entry = { id?: unknown; status: string; title?: string; url?: string; requestedBy?: string };
const entry = (id: string, status: string, over: Partial<Entry> = {}): Entry => ({
  id,
  status,
  title: `Song ${id}`,
  url: `https://media.example/${id}.mp4`,
  requestedBy: `viewer_${id}`,
  ...over,
});

const seed = (guildId: string, part: Record<string, unknown>) =>
  control("PUT", "/_control/state", { songRequests: { [guildId]: part } });

const requests = (method: string, path: string) => bed.service.requests(method, path);
const waitForRequests = (method: string, path: string, count: number) => bed.service.waitForRequests(method, path, count);

/** `clock`: the page's time is Playwright's, moved on by the test. */
async function openSongRequests(lng = "en", { clock = false } = {}) {
  const storage = { kuv_desktop_api_url: bed.service.url, kuv_desktop_session_token: "dev-token", i18nextLng: lng };
  const url = `${bed.dist.url}/#/song-requests`;
  const opened = await openPage(bed.browser, clock ? "about:blank" : url, { storage });
  if (clock) {
    await opened.page.clock.install();
    opened.errors.length = 0; // the bridge cannot seed storage on about:blank
    await opened.page.goto(url);
  }
  const consoleErrors: string[] = [];
  opened.page.on("console", (m) => {
    // Refused requests are logged by the browser itself; anything else is the page's fault.
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) consoleErrors.push(m.text());
  });
  bed.open.push(() => opened.context.close());
  return { ...opened, consoleErrors };
}

async function screenshot(page: Page, name: string) {
  const dir = process.env.KUV_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.setViewportSize({ width: 1280, height: 1400 });
  await page.screenshot({ path: join(dir, name), fullPage: true });
}

const queueEntry = (page: Page, title: string) => page.getByTestId("song-request").filter({ hasText: title });
const buttonNames = (page: Page, title: string) =>
  queueEntry(page, title).getByRole("button").evaluateAll((buttons) => buttons.map((b) => b.getAttribute("title")));
const feedOptions = (page: Page) => page.locator("#sr-feed option").allTextContents();
/** The message beside a field: in the same group as its control. */
const fieldError = (page: Page, control: string) => page.locator(`div:has(> ${control})`).getByTestId("song-requests-field-error");

describe.each(LANGUAGES)("in %s", (lng, T) => {
  it("without a server loads nothing and says there is none", async () => {
    await control("PUT", "/_control/state", { guilds: [] });
    const { page, errors } = await openSongRequests(lng);
    await page.getByTestId("no-server").getByText(T.noServers, { exact: true }).waitFor(WAIT);
    await waitForRequests("GET", "/guilds", 1);
    // A request of the page's own, sent after it mounted, arrives after anything the mount sent.
    await page.evaluate((url) => fetch(`${url}/health`).then(() => undefined), bed.service.url);
    await waitForRequests("GET", "/health", 1);
    const all = (await control("GET", "/_control/requests")) as Array<{ path: string }>;
    expect(all.filter((r) => /song-requests|overlays/.test(r.path))).toEqual([]);
    expect(await page.getByTestId("song-requests-settings").count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("shows the queue with its buttons per status and the last 20 finished entries, last first", async () => {
    const finished = ["PLAYED", "REJECTED", "SKIPPED"];
    const history = Array.from({ length: 25 }, (_, i) => entry(`f${i}`, finished[i % 3], i === 24 ? { title: undefined } : {}));
    await seed(G1, {
      config: { enabled: true, commandName: "!song", maxQueueLength: 30, subOnlyMode: false, requireModApproval: true, overlayWidgetId: null },
      requests: [
        ...history.slice(0, 12),
        entry("p1", "PLAYING", { title: "<b>Now</b> & then" }),
        entry("p2", "PENDING"),
        entry("p3", "APPROVED", { title: "" }),
        entry("odd", "LOST"),
        { status: "PENDING", title: "No id" },
        entry("nourl", "PENDING", { title: undefined, url: undefined }),
        ...history.slice(12),
      ],
    });
    const { page, errors, consoleErrors } = await openSongRequests(lng);
    await page.getByText(T.queue(4), { exact: true }).waitFor(WAIT);

    // Markup in a title is shown as text.
    expect(await queueEntry(page, "<b>Now</b> & then").count()).toBe(1);
    expect(await page.locator("b").count()).toBe(0);
    expect(await buttonNames(page, "<b>Now</b> & then")).toEqual([T.skip, T.delete]);
    expect(await buttonNames(page, "Song p2")).toEqual([T.approve, T.playNow, T.reject, T.delete]);
    expect(await buttonNames(page, "https://media.example/p3.mp4")).toEqual([T.playNow, T.reject, T.delete]);
    expect(await queueEntry(page, "Song p2").getByTestId("song-request-meta").innerText()).toBe(`viewer_p2 · ${T.status.PENDING.toUpperCase()}`);
    expect(await page.getByTestId("song-request-title").allTextContents()).toEqual(["<b>Now</b> & then", "Song p2", "https://media.example/p3.mp4", ""]);

    await page.getByText(T.history, { exact: true }).waitFor();
    const past = page.getByTestId("song-request-past");
    const shown = await past.evaluateAll((rows) => rows.map((r) => [r.children[0].textContent, (r.children[1] as HTMLElement).innerText]));
    const expected = history
      .slice(5)
      .reverse()
      .map((e) => [`${e.title ?? e.url} · ${e.requestedBy}`, T.status[e.status as keyof Texts["status"]].toUpperCase()]);
    expect(shown).toEqual(expected);
    expect(shown[0][0]).toBe("https://media.example/f24.mp4 · viewer_f24");
    await screenshot(page, `song-requests-queue-${lng}.png`);
    expect(errors).toEqual([]);
    expect(consoleErrors).toEqual([]);
  });

  it("an empty queue names the command, and no history panel is shown", async () => {
    await seed(G1, { config: { enabled: false, commandName: "!tune", maxQueueLength: 5, subOnlyMode: true, requireModApproval: false, overlayWidgetId: null } });
    const { page, errors, consoleErrors } = await openSongRequests(lng);
    await page.getByText(T.empty("!tune"), { exact: true }).waitFor(WAIT);
    await page.getByText(T.queue(0), { exact: true }).waitFor();
    expect(await page.getByRole("switch", { name: T.enabled }).getAttribute("aria-checked")).toBe("false");
    expect(await page.getByLabel(T.subsOnly).isChecked()).toBe(true);
    expect(await page.getByLabel(T.modApproval).isChecked()).toBe(false);
    expect(await page.getByLabel(T.maxQueueLength).inputValue()).toBe("5");
    expect(await page.getByText(T.history).count()).toBe(0);
    await screenshot(page, `song-requests-empty-${lng}.png`);
    expect(errors).toEqual([]);
    expect(consoleErrors).toEqual([]);
  });

  it("saves the command name and the length only on leaving the field; a refused 0 is explained and taken back", async () => {
    const { page } = await openSongRequests(lng);
    const command = page.getByLabel(T.command);
    await command.fill("", WAIT);
    await command.pressSequentially("  !Req_1 ");
    await waitForRequests("GET", `/guilds/${G1}/song-requests`, 1);
    expect(await requests("PUT", `/guilds/${G1}/song-requests-config`)).toEqual([]);

    await page.getByLabel(T.maxQueueLength).click(); // leaves the command field
    const [put] = await waitForRequests("PUT", `/guilds/${G1}/song-requests-config`, 1);
    expect(put.body).toEqual({ enabled: false, commandName: "  !Req_1 ", maxQueueLength: 20, subOnlyMode: false, requireModApproval: false, overlayWidgetId: null });
    // The service's answer is what is shown: it trims the name.
    await page.getByText(T.saved, { exact: true }).waitFor(WAIT);
    expect(await command.inputValue()).toBe("!Req_1");
    await page.getByText(T.saved, { exact: true }).waitFor({ state: "detached", timeout: 15_000 });

    await page.getByLabel(T.maxQueueLength).fill("");
    await page.getByLabel(T.maxQueueLength).blur();
    const puts = await waitForRequests("PUT", `/guilds/${G1}/song-requests-config`, 2);
    expect(puts[1].body).toMatchObject({ commandName: "!Req_1", maxQueueLength: 0 });
    // The service's reason beside the field, which is back at what the service holds.
    await fieldError(page, "#sr-max-queue").getByText(/^maxQueueLength: /).waitFor(WAIT);
    expect(await page.getByLabel(T.maxQueueLength).inputValue()).toBe("20");
    await page.getByTestId("song-requests-save-state").waitFor({ state: "detached", timeout: 15_000 });
    expect(await page.getByText(T.saved).count()).toBe(0);
  });

  it("a refused command name and a failed toggle say why beside the field and go back to what is stored; Enter saves the name", async () => {
    const path = `/guilds/${G1}/song-requests-config`;
    const { page, errors, consoleErrors } = await openSongRequests(lng);
    const command = page.getByLabel(T.command);
    await command.fill("!two words", WAIT);
    await command.press("Enter");
    const [put] = await waitForRequests("PUT", path, 1);
    expect(put.body).toMatchObject({ commandName: "!two words" });
    await fieldError(page, "#sr-command").getByText("commandName: may only contain letters, numbers, - and _ (optionally prefixed with !)").waitFor(WAIT);
    expect(await command.inputValue()).toBe("!sr");
    expect(await command.evaluate((e) => e === document.activeElement)).toBe(true); // Enter saved, not a blur
    await screenshot(page, `song-requests-refused-${lng}.png`);

    // A failure without a word from the service is said in the page's language.
    await control("POST", "/_control/fail", { method: "PUT", path, status: 503, times: 1 });
    const toggle = page.getByRole("switch", { name: T.enabled });
    await toggle.click();
    await waitForRequests("PUT", path, 2);
    await page.getByTestId("song-requests-field-error").getByText(T.saveFailed, { exact: true }).waitFor(WAIT);
    expect(await toggle.getAttribute("aria-checked")).toBe("false");
    expect(await page.getByTestId("song-requests-field-error").count()).toBe(1);
    await screenshot(page, `song-requests-save-failed-${lng}.png`);

    // The next save clears the message.
    await toggle.click();
    await page.getByText(T.saved, { exact: true }).waitFor(WAIT);
    expect(await toggle.getAttribute("aria-checked")).toBe("true");
    expect(await page.getByTestId("song-requests-field-error").count()).toBe(0);
    expect(errors).toEqual([]);
    expect(consoleErrors).toEqual([]);
  });

  it("builds the feed choices overlay by overlay and saves the choice at once, the first one as null", async () => {
    await seed(G1, {
      overlays: [
        { id: "ov-a", name: "Stream", widgets: [{ id: "w1", type: "MEDIA_SHARE", name: "Player" }, { id: "w2", type: "CHAT", name: "Chat" }, { id: "w3", type: "MEDIA_SHARE", name: "" }] },
        { id: "ov-b", name: "Broken", widgets: [{ id: "w4", type: "MEDIA_SHARE", name: "Lost" }] },
        { id: "ov-c", name: "Second", widgets: [{ id: "w5", type: "MEDIA_SHARE", name: "Big screen" }] },
      ],
    });
    await seed(G2, { overlays: [{ id: "ov-z", name: "Plain", widgets: [{ id: "w9", type: "TEXT", name: "Title" }] }] });
    await control("POST", "/_control/fail", { method: "GET", path: `/guilds/${G1}/overlays/ov-b/widgets`, status: 500 });
    const { page } = await openSongRequests(lng);
    await page.locator("#sr-feed option").nth(3).waitFor({ state: "attached", timeout: 15_000 });
    expect(await feedOptions(page)).toEqual([T.dontPush, "Stream — Player", `Stream — ${T.fallback}`, "Second — Big screen"]);
    const widgetLists = ((await control("GET", "/_control/requests")) as Array<{ path: string }>)
      .map((r) => r.path)
      .filter((p) => p.endsWith("/widgets"));
    expect(widgetLists).toEqual(["ov-a", "ov-b", "ov-c"].map((o) => `/guilds/${G1}/overlays/${o}/widgets`));

    await page.locator("#sr-feed").selectOption("w3");
    const [chosen] = await waitForRequests("PUT", `/guilds/${G1}/song-requests-config`, 1);
    expect(chosen.body).toMatchObject({ overlayWidgetId: "w3" });
    await page.locator("#sr-feed").selectOption({ index: 0 });
    const puts = await waitForRequests("PUT", `/guilds/${G1}/song-requests-config`, 2);
    expect(puts[1].body).toMatchObject({ overlayWidgetId: null });
    await screenshot(page, `song-requests-feed-${lng}.png`);

    // A server whose overlays have no such widget offers only the first choice.
    await page.getByTestId("guild-select").selectOption(G2);
    await waitForRequests("GET", `/guilds/${G2}/overlays/ov-z/widgets`, 1);
    await page.waitForFunction(() => document.querySelectorAll("#sr-feed option").length === 1, null, WAIT);
    expect(await feedOptions(page)).toEqual([T.dontPush]);
  });

  it("runs the actions and refreshes; a refused delete says so and comes back at once", async () => {
    await seed(G1, { requests: [entry("a", "PENDING"), entry("b", "PLAYING"), entry("c", "APPROVED")] });
    await control("POST", "/_control/fail", { method: "DELETE", path: `/guilds/${G1}/song-requests/c`, status: 500 });
    const { page } = await openSongRequests(lng);
    await queueEntry(page, "Song a").waitFor(WAIT);

    const before = (await requests("GET", `/guilds/${G1}/song-requests`)).length;
    await queueEntry(page, "Song a").getByRole("button", { name: T.playNow }).click();
    const [play] = await waitForRequests("POST", `/guilds/${G1}/song-requests/a/play`, 1);
    expect(play.body).toBeUndefined();
    // The refreshed list shows the service's state: a plays, b has played.
    await queueEntry(page, "Song a").getByRole("button", { name: T.skip }).waitFor(WAIT);
    expect((await requests("GET", `/guilds/${G1}/song-requests`)).length).toBeGreaterThan(before);
    await page.getByTestId("song-request-past").filter({ hasText: "Song b" }).waitFor(WAIT);

    await queueEntry(page, "Song a").getByRole("button", { name: T.skip }).click();
    await waitForRequests("POST", `/guilds/${G1}/song-requests/a/skip`, 1);
    await queueEntry(page, "Song a").waitFor({ state: "detached", timeout: 15_000 });

    await queueEntry(page, "Song c").getByRole("button", { name: T.delete }).click();
    await waitForRequests("DELETE", `/guilds/${G1}/song-requests/c`, 1);
    await page.getByTestId("song-requests-action-error").getByText(T.deleteFailed, { exact: false }).waitFor(WAIT);
    await queueEntry(page, "Song c").waitFor(WAIT);
  });
});

describe("servers and leaving", () => {
  it("loads everything again on a change of server and refreshes only the selected one", async () => {
    await seed(G1, { requests: [entry("one", "PENDING")], config: { enabled: true, commandName: "!first", maxQueueLength: 10, subOnlyMode: false, requireModApproval: false, overlayWidgetId: null } });
    await seed(G2, { requests: [entry("two", "PENDING")], config: { enabled: false, commandName: "!second", maxQueueLength: 15, subOnlyMode: true, requireModApproval: true, overlayWidgetId: null } });
    const { page } = await openSongRequests("en", { clock: true });
    await queueEntry(page, "Song one").waitFor(WAIT);
    expect(await page.getByLabel("Command").inputValue()).toBe("!first");

    await page.getByTestId("guild-select").selectOption(G2);
    await queueEntry(page, "Song two").waitFor(WAIT);
    expect(await page.getByLabel("Command").inputValue()).toBe("!second");
    expect(await queueEntry(page, "Song one").count()).toBe(0);
    const first = (await requests("GET", `/guilds/${G1}/song-requests`)).length;
    await page.clock.runFor(SONG_REQUEST_POLL_MS);
    await waitForRequests("GET", `/guilds/${G2}/song-requests`, 2); // a refresh of the new server
    expect((await requests("GET", `/guilds/${G1}/song-requests`)).length).toBe(first);

    // The refresh stops with the page.
    await page.evaluate(() => (location.hash = "#/overview"));
    await page.getByTestId("welcome").waitFor(WAIT);
    const left = (await requests("GET", `/guilds/${G2}/song-requests`)).length;
    await page.clock.runFor(3 * SONG_REQUEST_POLL_MS);
    // A request the page makes after that time has come back: one that time set off was sent before it.
    await page.evaluate((url) => fetch(url).then(() => undefined), `${bed.service.url}/_control/requests`);
    expect((await requests("GET", `/guilds/${G2}/song-requests`)).length).toBe(left);
  });

  it("after a change of server shows nothing of the last one, says when the new one fails to load, and edits only the one on screen", async () => {
    await seed(G1, { requests: [entry("old", "PENDING")] });
    await seed(G2, { requests: [entry("new", "PENDING")], config: { enabled: false, commandName: "!second", maxQueueLength: 15, subOnlyMode: true, requireModApproval: true, overlayWidgetId: null } });
    await control("POST", "/_control/fail", { method: "GET", path: `/guilds/${G2}/song-requests-config`, status: 503, times: 1 });
    const { page, errors } = await openSongRequests();
    await queueEntry(page, "Song old").waitFor(WAIT);
    await page.getByTestId("guild-select").selectOption(G2);
    const failed = page.getByTestId("song-requests-load-failed");
    await failed.getByText("Could not load the song request settings.", { exact: true }).waitFor(WAIT);
    // Neither the last server's settings nor its queue stay under the new server's name.
    expect(await page.getByTestId("song-requests-settings").count()).toBe(0);
    expect(await queueEntry(page, "Song old").count()).toBe(0);
    expect(await failed.getByText("Service Unavailable").count()).toBe(0);
    await screenshot(page, "song-requests-load-failed.png");

    await failed.getByRole("button", { name: "Try again" }).click();
    await page.getByLabel("Command").waitFor(WAIT);
    expect(await page.getByLabel("Command").inputValue()).toBe("!second");
    await queueEntry(page, "Song new").waitFor(WAIT);
    await page.getByLabel("Subscribers only").click();
    const [put] = await waitForRequests("PUT", `/guilds/${G2}/song-requests-config`, 1);
    expect(put.body).toMatchObject({ commandName: "!second", subOnlyMode: false });
    expect(await requests("PUT", `/guilds/${G1}/song-requests-config`)).toEqual([]);
    expect(errors).toEqual([]);
  });

  it("a failing first load says so, with the service's reason, and a retry that loads the page; a failing or odd refresh keeps the list", async () => {
    await control("POST", "/_control/fail", { method: "GET", path: `/guilds/${G2}/song-requests-config`, status: 503, body: { error: "Onderhoud bezig" }, times: 1 });
    await control("PUT", "/_control/state", { guilds: [{ id: G2, name: "Second Server", icon: null, botIn: true }] });
    const broken = await openSongRequests("nl");
    const failed = broken.page.getByTestId("song-requests-load-failed");
    await failed.getByText("Onderhoud bezig", { exact: true }).waitFor(WAIT);
    expect(await failed.getByText(DUTCH.loadFailed).count()).toBe(1);
    await failed.getByRole("button", { name: DUTCH.retry }).click();
    await broken.page.getByText(DUTCH.queue(0), { exact: true }).waitFor(WAIT);
    expect(await requests("GET", `/guilds/${G2}/song-requests-config`)).toHaveLength(2);
    await broken.context.close();

    await control("POST", "/_control/reset");
    await seed(G1, { requests: [entry("kept", "PENDING")] });
    const { page } = await openSongRequests();
    await queueEntry(page, "Song kept").waitFor(WAIT);
    const path = `/guilds/${G1}/song-requests`;
    for (const failure of [{ status: 500 }, { status: 200, body: { requests: "not a list" } }]) {
      await control("POST", "/_control/fail", { method: "GET", path, times: 1, ...failure });
      const answered = page.waitForResponse((r) => r.url().endsWith(path) && r.request().method() === "GET", WAIT);
      await page.getByRole("button", { name: "Refresh" }).click();
      const response = await answered;
      expect(response.status()).toBe(failure.status);
      await response.finished();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
      expect(await queueEntry(page, "Song kept").count()).toBe(1);
    }
  });

  it("is reached from the studio's navigation", async () => {
    const storage = { kuv_desktop_api_url: bed.service.url, kuv_desktop_session_token: "dev-token", i18nextLng: "nl" };
    const opened = await openPage(bed.browser, `${bed.dist.url}/#/overview`, { storage });
    bed.open.push(() => opened.context.close());
    await opened.page.getByRole("link", { name: "Verzoeknummers" }).click(WAIT);
    await opened.page.getByText("Wachtrij (0)", { exact: true }).waitFor(WAIT);
    expect(await opened.page.evaluate(() => location.hash)).toBe("#/song-requests");
  });
});
