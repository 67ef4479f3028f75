// Benchmark of the now-playing renderer in Chromium (not part of the test run):
//   cd web && node_modules/.bin/vite-node tests/bench/now-playing-canvas.ts [seconds]
// Draws the busiest built-in design ("Soundwave": wave, segmented timeline, times) at scale 1,
// live and still, and reports the React renders during playback and the script time per animation
// frame (every requestAnimationFrame callback of a frame, summed).
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join } from "node:path";
import { chromium } from "playwright-core";
import { buildFixture } from "../page/fixture-build";

const seconds = Number(process.argv[2] ?? 10);
// Measured as shipped: the production build of React.
process.env.NODE_ENV = "production";

// Installed before the page's scripts: times the callbacks of each frame.
function timeFrames() {
  const w = window as unknown as { __frames: number[]; __frameStart?: number };
  w.__frames = [];
  const raf = window.requestAnimationFrame.bind(window);
  let pending = 0;
  let sum = 0;
  window.requestAnimationFrame = (cb) =>
    raf((ts) => {
      const t0 = performance.now();
      try {
        cb(ts);
      } finally {
        sum += performance.now() - t0;
        if (++pending === 1) {
          // After this frame's callbacks: record their sum.
          setTimeout(() => {
            w.__frames.push(sum);
            sum = 0;
            pending = 0;
          }, 0);
        }
      }
    });
}

const pct = (list: number[], p: number) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? 0;
};

const fixture = await buildFixture("canvas");
// The page-test harness hooks into Vitest, so this script serves the fixture itself.
const server = createServer((req, res) => {
  const path = new URL(req.url ?? "/", "http://x").pathname;
  try {
    const body = readFileSync(join(fixture.dir, path.replace(/\.\.+/g, "")));
    res.writeHead(200, { "Content-Type": extname(path) === ".js" ? "text/javascript" : "text/html" });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
const site = { url: `http://127.0.0.1:${(server.address() as AddressInfo).port}` };
const browser = await chromium.launch({ executablePath: process.env.KUV_CHROMIUM ?? "/usr/bin/chromium", args: ["--headless", "--no-sandbox"] });
try {
  for (const still of [false, true]) {
    const context = await browser.newContext({ viewport: { width: 900, height: 400 } });
    await context.addInitScript(timeFrames);
    const page = await context.newPage();
    await page.goto(`${site.url}/index.html`);
    await page.waitForFunction(() => "__npc" in window);
    await page.evaluate((s) => {
      const w = window as unknown as { __npc: { show: (i: unknown) => void } };
      const track = { isPlaying: true, title: "Midnight City", artist: "M83", album: "Hurry Up", durationMs: 243000, progressMs: 97000, source: "SPOTIFY", updatedAt: Date.now() };
      w.__npc.show([{ template: "wave", track, still: s }]);
    }, still);
    await page.waitForTimeout(1_000);
    const before = await page.evaluate(() => {
      const w = window as unknown as { __frames: number[]; __renders: number };
      w.__frames = [];
      return w.__renders;
    });
    await page.waitForTimeout(seconds * 1_000);
    const { frames, renders } = await page.evaluate(() => {
      const w = window as unknown as { __frames: number[]; __renders: number };
      return { frames: [...w.__frames], renders: w.__renders };
    });
    const over16 = frames.filter((f) => f > 16).length;
    console.log(
      `${still ? "still" : "live "}: ${frames.length} frames in ${seconds} s, React renders ${renders - before}, ` +
        `script per frame median ${pct(frames, 50).toFixed(3)} ms, p99 ${pct(frames, 99).toFixed(3)} ms, ` +
        `max ${Math.max(0, ...frames).toFixed(3)} ms, frames over 16 ms: ${over16}`,
    );
    await context.close();
  }
} finally {
  await browser.close();
  server.close();
  fixture.remove();
}
