// Page-test harness: the built dist/ served on 127.0.0.1, the service double, and Debian's
// Chromium through playwright-core with a fake native bridge injected before the page runs.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, resolve, sep } from "node:path";
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";

const webDir = resolve(__dirname, "../..");
// KUV_PAGE_DIST: a build of one's own, so parallel builds in a shared tree do not collide.
const distDir = resolve(process.env.KUV_PAGE_DIST ?? join(webDir, "dist"));
const serviceDir = resolve(webDir, "../tools/dev-service");

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".wav": "audio/wav",
};

/** Serves dist/ the way the program's table does: unknown paths answer the entry document. */
export async function serveDist(): Promise<{ url: string; close: () => Promise<void> }> {
  if (!existsSync(join(distDir, "index.html"))) throw new Error("web/dist is missing: run npm run build first");
  return serveDir(distDir);
}

/** Serves a built folder on 127.0.0.1; unknown paths answer its index.html. */
export async function serveDir(dir: string): Promise<{ url: string; close: () => Promise<void> }> {
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    let file = normalize(join(dir, path));
    if (!file.startsWith(dir + sep) || !existsSync(file) || !statSync(file).isFile()) file = join(dir, "index.html");
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address() as AddressInfo;
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(() => r())) };
}

export type LoggedRequest = { method: string; path: string; query: Record<string, string>; body: unknown };
export type DevService = {
  url: string;
  control: (method: string, path: string, body?: unknown) => Promise<unknown>;
  /** The requests of one method and path that the double has received so far. */
  requests: (method: string, path: string) => Promise<LoggedRequest[]>;
  /** Waits (15 s at most) until the double has received `count` such requests. */
  waitForRequests: (method: string, path: string, count: number) => Promise<LoggedRequest[]>;
  stop: () => void;
};

/** Starts tools/dev-service as its own process (`env` over this one's) and waits for its
 * "listening" line. */
export async function startDevService(allowOrigin: string, env: NodeJS.ProcessEnv = {}): Promise<DevService> {
  const child: ChildProcess = spawn(
    process.execPath,
    [join(serviceDir, "node_modules/tsx/dist/cli.mjs"), "src/main.ts", "--port", "0", "--allow-origin", allowOrigin],
    { cwd: serviceDir, stdio: ["ignore", "pipe", "inherit"], env: { ...process.env, ...env } },
  );
  const url = await new Promise<string>((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error("dev-service did not start in 30 s")), 30_000);
    let out = "";
    child.stdout!.on("data", (chunk: Buffer) => {
      out += chunk.toString();
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolveUrl(m[1]);
      }
    });
    child.once("exit", (code) => reject(new Error(`dev-service exited with ${code}`)));
  });
  const control = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(url + path, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status}`);
    return res.status === 204 ? undefined : res.json();
  };
  const requests = async (method: string, path: string) =>
    ((await control("GET", "/_control/requests")) as LoggedRequest[]).filter((r) => r.method === method && r.path === path);
  const waitForRequests = async (method: string, path: string, count: number) => {
    const deadline = Date.now() + 15_000;
    for (;;) {
      const found = await requests(method, path);
      if (found.length >= count) return found;
      if (Date.now() > deadline) throw new Error(`${method} ${path}: ${found.length} of ${count} requests`);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  return { url, control, requests, waitForRequests, stop: () => child.kill("SIGTERM") };
}

/** A full-page screenshot into $KUV_ARTIFACTS, for a person to look at; none without it. */
export async function artifactScreenshot(page: Page, name: string): Promise<void> {
  const dir = process.env.KUV_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, name), fullPage: true });
}

export async function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.KUV_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export type Reply = { ok: boolean; value: unknown } | { defer: true };
export type FakeBridgeConfig = { mica?: boolean; answers?: Record<string, Reply>; storage?: Record<string, string> };

/** Installed in the page before its scripts: records every call and answers from a table. */
function fakeBridge(config: FakeBridgeConfig): void {
  const w = window as unknown as Record<string, unknown>;
  if (config.mica !== undefined) w.__KUV_MICA__ = config.mica;
  if (config.storage && !sessionStorage.getItem("__seeded")) {
    for (const [k, v] of Object.entries(config.storage)) localStorage.setItem(k, v);
    sessionStorage.setItem("__seeded", "1");
  }
  const calls: Array<{ cmd: string; args: unknown }> = [];
  const listeners = new Map<number, { event: string; handler: number }>();
  const deferred = new Map<string, number[]>();
  let nextEventId = 1;
  const answers: Record<string, unknown> = { ...(config.answers ?? {}) };
  const ipc: { post: (m: { id: number; cmd: string; args: Record<string, unknown> }) => void; receive?: (m: unknown) => void } = {
    post(message) {
      calls.push({ cmd: message.cmd, args: message.args });
      let reply: unknown = { ok: true, value: null };
      if (message.cmd === "plugin:event|listen") {
        const eventId = nextEventId++;
        listeners.set(eventId, { event: String(message.args.event), handler: Number(message.args.handler) });
        reply = { ok: true, value: eventId };
      } else if (message.cmd === "plugin:event|unlisten") {
        listeners.delete(Number(message.args.eventId));
      } else if (message.cmd in answers) {
        reply = answers[message.cmd];
      }
      if (reply && typeof reply === "object" && "defer" in reply) {
        deferred.set(message.cmd, [...(deferred.get(message.cmd) ?? []), message.id]);
        return;
      }
      setTimeout(() => ipc.receive?.({ id: message.id, ...(reply as object) }), 0);
    },
  };
  w.__KUV_IPC__ = ipc;
  w.__fake = {
    calls,
    answers,
    emit(event: string, payload: unknown) {
      for (const [eventId, l] of listeners) if (l.event === event) ipc.receive?.({ event, handler: l.handler, eventId, payload });
    },
    listening: (event: string) => [...listeners.values()].some((l) => l.event === event),
    settle(cmd: string, ok: boolean, value: unknown) {
      for (const id of deferred.get(cmd) ?? []) ipc.receive?.({ id, ok, value });
      deferred.delete(cmd);
    },
  };
}

export async function openPage(
  browser: Browser,
  url: string,
  config: FakeBridgeConfig,
  locale = "en-US",
  options: BrowserContextOptions = {},
): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
  const context = await browser.newContext({ locale, ...options });
  await context.addInitScript(fakeBridge, config);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  return { context, page, errors };
}

export function calls(page: Page, prefix = ""): Promise<Array<{ cmd: string; args: Record<string, unknown> }>> {
  return page.evaluate(
    (p) => (window as unknown as { __fake: { calls: Array<{ cmd: string; args: Record<string, unknown> }> } }).__fake.calls.filter((c) => c.cmd.startsWith(p)),
    prefix,
  );
}

export async function waitForCall(page: Page, cmd: string, timeout = 15_000) {
  await page.waitForFunction(
    (c) => (window as unknown as { __fake: { calls: Array<{ cmd: string }> } }).__fake.calls.some((x) => x.cmd === c),
    cmd,
    { timeout },
  );
  return (await calls(page)).filter((c) => c.cmd === cmd);
}

export async function emit(page: Page, event: string, payload: unknown): Promise<void> {
  await page.waitForFunction(
    (e) => (window as unknown as { __fake: { listening: (e: string) => boolean } }).__fake.listening(e),
    event,
    { timeout: 15_000 },
  );
  await page.evaluate(
    ([e, p]) => (window as unknown as { __fake: { emit: (e: string, p: unknown) => void } }).__fake.emit(e as string, p),
    [event, payload] as const,
  );
}

export type TestBed = {
  browser: Browser;
  dist: Awaited<ReturnType<typeof serveDist>>;
  service: DevService;
  /** Closers of what a test opened, run after it. */
  open: Array<() => Promise<void>>;
};

/**
 * The hooks of a page-test file: the built page (or what `serve` serves instead), the double and
 * Chromium, the double reset before each test.
 */
export function useTestBed({ serve = serveDist }: { serve?: () => ReturnType<typeof serveDist> } = {}): TestBed {
  const bed = { open: [] } as unknown as TestBed;
  beforeAll(async () => {
    bed.dist = await serve();
    bed.service = await startDevService(bed.dist.url);
    bed.browser = await launchChromium();
  });
  afterAll(async () => {
    await bed.browser?.close();
    bed.service?.stop();
    await bed.dist?.close();
  });
  beforeEach(() => bed.service.control("POST", "/_control/reset").then(() => undefined));
  afterEach(async () => {
    for (const close of bed.open.splice(0)) await close();
  });
  return bed;
}
