// Benchmark of dragging in the now-playing design editor (not part of the test run):
//   cd web && npm run build && node_modules/.bin/vite-node tests/bench/now-playing-editor.ts [seconds]
// The built page against the service double in Chromium: the "Soundwave" design on stream, its
// cover dragged back and forth for a few seconds with real pointer events. Reports the time from
// each pointer-move to the frame painted after it (median, p99, max, how many over 16 ms), the late frames and the
// main-thread time per frame, idle and while dragging, and the saves the double received for the drag.
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { npDesignTemplates } from "../../schemas/now-playing-templates";

const seconds = Number(process.argv[2] ?? 3);
const G1 = "200000000000000001";

// Installed before the page's scripts: for every pointer-move, the time until the frame after it
// has been painted (a task queued from the next animation frame runs after that paint).
function timeMoves() {
  const w = window as unknown as { __moves: number[]; __frames: number[]; __timing: boolean };
  w.__moves = [];
  w.__frames = [];
  w.__timing = false;
  window.addEventListener(
    "pointermove",
    (e) => {
      if (!w.__timing) return;
      const start = e.timeStamp;
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => w.__moves.push(performance.now() - start);
        channel.port2.postMessage(null);
      });
    },
    { capture: true },
  );
  let last = 0;
  const frame = (t: number) => {
    if (w.__timing && last) w.__frames.push(t - last);
    last = t;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

// Headless frames come every 16.7 ms with a little jitter either way: a frame counts as late once it
// took more than one and a half of them, that is when a vsync was missed.
const LATE_MS = 25;
const late = (frames: number[]) => `late (over ${LATE_MS} ms): ${frames.filter((f) => f > LATE_MS).length} (longest ${Math.max(0, ...frames).toFixed(1)} ms)`;

const pct = (list: number[], p: number) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? 0;
};

// The page-test harness hooks into Vitest, so this script serves the page and starts the double itself.
const webDir = resolve(__dirname, "../..");
const distDir = join(webDir, "dist");
if (!existsSync(join(distDir, "index.html"))) throw new Error("web/dist is missing: run npm run build first");
const server = createServer((req, res) => {
  const path = new URL(req.url ?? "/", "http://x").pathname.replace(/\.\.+/g, "");
  const file = existsSync(join(distDir, path)) && extname(path) ? join(distDir, path) : join(distDir, "index.html");
  const type = { ".js": "text/javascript", ".css": "text/css", ".json": "application/json", ".svg": "image/svg+xml" }[extname(file)] ?? "text/html";
  res.writeHead(200, { "Content-Type": type });
  res.end(readFileSync(file));
});
await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
const siteUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

const serviceDir = resolve(webDir, "../tools/dev-service");
const double = spawn(process.execPath, [join(serviceDir, "node_modules/tsx/dist/cli.mjs"), "src/main.ts", "--port", "0", "--allow-origin", siteUrl], {
  cwd: serviceDir,
  stdio: ["ignore", "pipe", "inherit"],
});
const serviceUrl = await new Promise<string>((ok, fail) => {
  let out = "";
  double.stdout!.on("data", (chunk: Buffer) => {
    out += chunk.toString();
    const m = /listening on (http:\/\/\S+)/.exec(out);
    if (m) ok(m[1]);
  });
  double.once("exit", (code) => fail(new Error(`dev-service exited with ${code}`)));
});
const double_ = async (method: string, path: string, body?: unknown) =>
  fetch(serviceUrl + path, { method, headers: { "Content-Type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body) });

const browser = await chromium.launch({ executablePath: process.env.KUV_CHROMIUM ?? "/usr/bin/chromium", args: ["--headless", "--no-sandbox"] });
try {
  const layout = npDesignTemplates.find((t) => t.id === "wave")!.build();
  const cover = layout.elements.find((e) => e.type === "cover")!;
  await double_("PUT", "/_control/state", { nowPlaying: { [G1]: { config: { layout } } } });
  const storage = { kuv_desktop_api_url: serviceUrl, kuv_desktop_session_token: "dev-token", i18nextLng: "nl" };
  const context = await browser.newContext({ locale: "nl-BE", viewport: { width: 1440, height: 1000 } });
  await context.addInitScript((s: Record<string, string>) => {
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, storage);
  await context.addInitScript(timeMoves);
  const page = await context.newPage();
  await page.goto(`${siteUrl}/#/now-playing#editor`);
  await page.getByTestId("np-editor").waitFor({ timeout: 30_000 });
  await page.waitForTimeout(1500); // enter animations done
  const box = (await page.locator(`[data-np-el="${cover.id}"]`).boundingBox())!;
  const x0 = box.x + box.width / 2;
  const y0 = box.y + box.height / 2;
  // Main-thread time (tasks, scripts) as Chromium counts it.
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const busy = async () => {
    const { metrics } = (await cdp.send("Performance.getMetrics")) as { metrics: Array<{ name: string; value: number }> };
    const get = (name: string) => (metrics.find((m) => m.name === name)?.value ?? 0) * 1000;
    return { task: get("TaskDuration"), script: get("ScriptDuration") };
  };
  const per = (a: { task: number; script: number }, b: { task: number; script: number }, frames: number) =>
    `main thread per frame ${((b.task - a.task) / frames).toFixed(2)} ms (script ${((b.script - a.script) / frames).toFixed(2)} ms)`;

  // The same frames without a drag, for comparison: the soundwave and timeline animate anyway.
  const idleStart = await busy();
  await page.evaluate(() => ((window as unknown as { __timing: boolean }).__timing = true));
  await page.waitForTimeout(seconds * 1000);
  const idle = await page.evaluate(() => {
    const w = window as unknown as { __frames: number[]; __timing: boolean };
    w.__timing = false;
    return w.__frames.splice(0);
  });
  const idleEnd = await busy();
  console.log(
    `idle ${seconds} s: ${idle.length} frames, ${late(idle)}; ${per(idleStart, idleEnd, idle.length)}`,
  );

  await page.mouse.move(x0, y0);
  await page.mouse.down();
  await page.evaluate(() => ((window as unknown as { __timing: boolean }).__timing = true));
  const dragStart = await busy();
  const end = Date.now() + seconds * 1000;
  let n = 0;
  while (Date.now() < end) {
    // Back and forth over 300 screen pixels, about one move per 8 ms like a fast mouse.
    const t = n++ % 150;
    await page.mouse.move(x0 + (t < 75 ? t : 150 - t) * 4, y0 + (t % 10));
    await page.waitForTimeout(8);
  }
  await page.evaluate(() => ((window as unknown as { __timing: boolean }).__timing = false));
  const dragEnd = await busy();
  await page.mouse.up();
  const { moves, frames } = await page.evaluate(() => {
    const w = window as unknown as { __moves: number[]; __frames: number[] };
    return { moves: [...w.__moves], frames: [...w.__frames] };
  });
  // The save follows 700 ms after the last change.
  await page.waitForTimeout(2000);
  const logged = (await (await double_("GET", "/_control/requests")).json()) as Array<{ method: string; path: string }>;
  const saves = logged.filter((r) => r.method === "PUT" && r.path === `/guilds/${G1}/now-playing-config`).length;
  console.log(
    `drag of ${seconds} s: ${n} pointer moves sent, ${moves.length} timed; pointer-move to painted frame ` +
      `median ${pct(moves, 50).toFixed(1)} ms, p99 ${pct(moves, 99).toFixed(1)} ms, max ${Math.max(0, ...moves).toFixed(1)} ms, ` +
      `over 16 ms: ${moves.filter((m) => m > 16).length}; ` +
      `${frames.length} frames, ${late(frames)}; ` +
      `${per(dragStart, dragEnd, frames.length)}; saves after the drag: ${saves}`,
  );
  await context.close();
} finally {
  await browser.close();
  double.kill("SIGTERM");
  server.close();
}
