import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { calls, emit, openPage, useTestBed, waitForCall, type FakeBridgeConfig } from "./harness";

const bed = useTestBed();

async function start(config: FakeBridgeConfig = {}, locale?: string) {
  const storage = { kuv_desktop_api_url: bed.service.url, ...config.storage };
  const opened = await openPage(bed.browser, `${bed.dist.url}/`, { ...config, storage }, locale);
  bed.open.push(() => opened.context.close());
  return opened;
}

async function requests(path: string) {
  const all = (await bed.service.control("GET", "/_control/requests")) as Array<{ path: string; authorization: string | null }>;
  return all.filter((r) => r.path === path);
}

const text = (page: Page, testId: string) => page.getByTestId(testId).textContent({ timeout: 15_000 });

describe("boot", () => {
  it.each([
    [false, false],
    [true, true],
    [undefined, false],
  ])("window.__KUV_MICA__ = %s gives the mica class: %s", async (mica, expected) => {
    const { page } = await start({ mica });
    await page.getByTestId("sign-in").waitFor();
    expect(await page.evaluate(() => document.documentElement.classList.contains("mica"))).toBe(expected);
  });

  it("shows the sign-in screen in the browser's language", async () => {
    const { page } = await start({}, "nl-NL");
    await expect(page.getByRole("heading", { name: "Inloggen bij KUV Bot" }).textContent({ timeout: 15_000 })).resolves.toBeTruthy();
  });

  it("restores a stored token and language and loads the account and servers", async () => {
    const { page, errors } = await start({ storage: { kuv_desktop_session_token: "dev-token", i18nextLng: "nl" } });
    expect(await text(page, "welcome")).toBe("Welkom, Dev Streamer");
    await page.getByTestId("guild-list").getByText("Second Server").waitFor();
    expect((await requests("/guilds"))[0].authorization).toBe("Bearer dev-token");
    expect(await page.evaluate(() => location.hash)).toBe("#/overview");
    expect(errors).toEqual([]);
  });
});

describe("sign-in", () => {
  it("opens the service's sign-in with client=desktop, and the link it answers signs in", async () => {
    const { page } = await start();
    await page.getByTestId("sign-in").click();
    const [open] = await waitForCall(page, "plugin:opener|open_url");
    const url = new URL(String(open.args.url));
    expect(url.origin + url.pathname).toBe(`${bed.service.url}/auth/discord`);
    expect(url.searchParams.get("client")).toBe("desktop");
    const state = url.searchParams.get("state");
    expect(state).toMatch(/^[0-9a-f]{48}$/);
    await page.getByTestId("sign-in-waiting").waitFor();

    // What the system browser would do: follow the sign-in and get the vedozi link back.
    const redirect = await fetch(url, { redirect: "manual" });
    const link = redirect.headers.get("location")!;
    expect(link).toMatch(/^vedozi:\/\/auth-callback\?token=/);
    expect(new URL(link).searchParams.get("state")).toBe(state);
    // A link that any web page could open, with a token of the service but not this state, is ignored.
    await emit(page, "deep-link-url", "vedozi://auth-callback?token=dev-token&state=guessed");
    await emit(page, "deep-link-url", link);

    expect(await text(page, "user-name")).toBe("Dev Streamer");
    await page.getByTestId("guild-list").getByText("KUV Test Server").waitFor();
    const token = new URLSearchParams(link.split("?")[1]).get("token");
    expect((await requests("/auth/me")).at(-1)?.authorization).toBe(`Bearer ${token}`);
    expect(await page.evaluate(() => localStorage.getItem("kuv_desktop_session_token"))).toBe(token);
  });

  it("takes the cold-start link of a sign-in that an earlier run opened", async () => {
    const pending = JSON.stringify([{ state: "s0", expires: Date.now() + 60_000 }]);
    const { page } = await start({
      storage: { kuv_desktop_sign_in: pending },
      answers: { "plugin:deep-link|get_current": { ok: true, value: ["vedozi://auth-callback?token=dev-token&state=s0"] } },
    });
    expect(await text(page, "user-name")).toBe("Dev Streamer");
  });

  it("routes a capture link with its query unchanged", async () => {
    const { page } = await start({ storage: { kuv_desktop_session_token: "dev-token" } });
    await page.getByTestId("welcome").waitFor();
    await emit(page, "deep-link-url", "vedozi://capture?code=ab12&team=Red%20Fox");
    await page.waitForFunction(() => location.hash === "#/capture?code=ab12&team=Red%20Fox");
  });

  it("ignores links without a usable token and keeps the page alive", async () => {
    const { page, errors } = await start();
    await page.getByTestId("sign-in").waitFor();
    for (const link of [
      "vedozi://auth-callback",
      "vedozi://auth-callback?token=",
      "vedozi://auth-callback?token=dev-token", // no sign-in was opened
      "vedozi://login?token=dev-token",
      "vedozi://",
      "https://evil.example/?token=x",
      "vedozi://x?token=%0A",
    ]) {
      await emit(page, "deep-link-url", link);
    }
    await emit(page, "deep-link-url", { not: "a link" });
    await page.getByTestId("sign-in").waitFor();
    expect(await requests("/auth/me")).toEqual([]);
    expect(errors).toEqual([]);
  });
});

describe("bad answers", () => {
  it.each([
    ["an answer that is not JSON", { status: 200, raw: "<html>captive portal</html>" }, "The server sent an answer that could not be read."],
    ["an unexpected shape", { status: 200, body: { hello: "world" } }, "The server sent an unexpected answer."],
    ["a 5xx with the service's text", { status: 503, body: { error: "Down for maintenance" } }, "Down for maintenance"],
  ])("/auth/me with %s shows a clear message", async (_name, failure, message) => {
    await bed.service.control("POST", "/_control/fail", { method: "GET", path: "/auth/me", ...failure });
    const { page } = await start({ storage: { kuv_desktop_session_token: "dev-token" } });
    expect(await text(page, "session-error")).toBe(message);
    await bed.service.control("POST", "/_control/reset");
    await page.getByRole("button", { name: "Try again" }).click();
    expect(await text(page, "welcome")).toBe("Welcome, Dev Streamer");
  });

  it("a failing /guilds leaves the studio usable with the error shown", async () => {
    await bed.service.control("POST", "/_control/fail", { method: "GET", path: "/guilds", status: 500, raw: "oops" });
    const { page } = await start({ storage: { kuv_desktop_session_token: "dev-token" } });
    await page.getByText("Could not load your servers: Internal Server Error").first().waitFor();
    expect(await text(page, "user-name")).toBe("Dev Streamer");
  });

  it("an expired token goes back to the sign-in screen", async () => {
    const { page } = await start({ storage: { kuv_desktop_session_token: "expired" } });
    await page.getByTestId("sign-in").waitFor();
    expect(await page.evaluate(() => localStorage.getItem("kuv_desktop_session_token"))).toBeNull();
  });
});

describe("title bar", () => {
  it("invokes the window commands and follows the maximised state through resize", async () => {
    const { page } = await start({ answers: { "plugin:window|is_maximized": { ok: true, value: true } } });
    const restore = page.getByRole("button", { name: "Restore" });
    await restore.waitFor();
    await page.getByRole("button", { name: "Minimise" }).click();
    await restore.click();
    await page.getByRole("button", { name: "Close" }).click();
    const bar = page.getByTestId("title-bar");
    const box = (await bar.boundingBox())!;
    // A press that stays put moves nothing; pulling the bar drags; a double click maximises,
    // also when the window manager's grab left the page a click count of 1 on the second press.
    const y = box.y + box.height / 2;
    await page.mouse.click(box.x + 100, y);
    await page.mouse.move(box.x + 400, y);
    await page.mouse.down();
    await page.mouse.move(box.x + 430, y + 10, { steps: 3 });
    await page.mouse.up();
    await page.waitForTimeout(600);
    await page.mouse.dblclick(box.x + 200, y);
    await page.waitForTimeout(600);
    const press = () =>
      page.evaluate(() =>
        document.querySelector("[data-testid=title-bar]")!.dispatchEvent(
          new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1, screenX: 300, screenY: 18 }),
        ),
      );
    await press();
    await press();
    await page.waitForFunction(() => (window as unknown as { __fake: { calls: Array<{ cmd: string }> } }).__fake.calls.filter((c) => c.cmd === "plugin:window|internal_toggle_maximize").length === 2);
    const commands = (await calls(page, "plugin:window|")).map((c) => c.cmd.split("|")[1]).filter((c) => c !== "is_maximized");
    expect(commands).toEqual(["minimize", "toggle_maximize", "close", "start_dragging", "internal_toggle_maximize", "internal_toggle_maximize"]);

    await page.evaluate(() => {
      (window as unknown as { __fake: { answers: Record<string, unknown> } }).__fake.answers["plugin:window|is_maximized"] = { ok: true, value: false };
    });
    await emit(page, "kuv://resize", { width: 1280, height: 820 });
    await page.getByRole("button", { name: "Maximise" }).waitFor();
  });
});

describe("update banner", () => {
  it("offers the update after start, installs with progress and restarts", async () => {
    const { page } = await start({
      answers: {
        "plugin:updater|check": { ok: true, value: { version: "1.27.0", notes: "Faster capture" } },
        "plugin:updater|download_and_install": { defer: true },
      },
    });
    const banner = page.getByTestId("update-banner");
    await banner.getByText("Version 1.27.0 is available").waitFor({ timeout: 15_000 });
    await banner.getByText("Faster capture").waitFor();
    await banner.getByRole("button", { name: "Install" }).click();
    await waitForCall(page, "plugin:updater|download_and_install");
    await emit(page, "updater://progress", { event: "Started", contentLength: 1000 });
    await emit(page, "updater://progress", { event: "Progress", chunkLength: 250, downloaded: 250, contentLength: 1000 });
    await banner.getByText("Downloading… 25%").waitFor();
    await page.evaluate(() => (window as unknown as { __fake: { settle: (c: string, ok: boolean, v: unknown) => void } }).__fake.settle("plugin:updater|download_and_install", true, null));
    await banner.getByRole("button", { name: "Restart now" }).click();
    await waitForCall(page, "plugin:process|restart");
  });

  it("can be dismissed, and shows nothing when there is no update or the check fails", async () => {
    const { page } = await start({ answers: { "plugin:updater|check": { ok: true, value: { version: "1.27.0", notes: "" } } } });
    await page.getByRole("button", { name: "Not now" }).click({ timeout: 15_000 });
    expect(await page.getByTestId("update-banner").count()).toBe(0);

    const failing = await start({ answers: { "plugin:updater|check": { ok: false, value: "feed unreachable" } } });
    await waitForCall(failing.page, "plugin:updater|check");
    expect(await failing.page.getByTestId("update-banner").count()).toBe(0);
    await failing.page.getByTestId("sign-in").waitFor();
  });
});
