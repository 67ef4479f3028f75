// The same studio page in Chromium, where it watches the feeds through livekit-client, for the
// viewer benchmark's side-by-side run (viewer_bench.py starts it and drives it over stdin).
//   node chromium_viewer.mjs '{"dist", "port", "service", "guild", "session", "feeds"}'
// stdin lines: "count S" → {"frames": [...]} (frames presented per tile over S seconds);
// "watch S" → {"seen": {identity: {counter: wall-clock ms}}}; "quit". Answers are JSON lines.
import { existsSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { extname, join, normalize, resolve, sep } from "node:path";
import { createInterface } from "node:readline";

const web = resolve(import.meta.dirname, "../../../web");
const { chromium } = createRequire(join(web, "package.json"))("playwright-core");
const opts = JSON.parse(process.argv[2]);
const dist = resolve(opts.dist);

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
const server = createServer((req, res) => {
  let file = normalize(join(dist, decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname)));
  if (!file.startsWith(dist + sep) || !existsSync(file) || !statSync(file).isFile()) file = join(dist, "index.html");
  res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(opts.port, "127.0.0.1", r));
const origin = `http://127.0.0.1:${opts.port}`;

const browser = await chromium.launch({
  executablePath: process.env.KUV_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required"],
});
const answer = (value) => process.stdout.write(JSON.stringify(value) + "\n");
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript((storage) => {
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  }, { kuv_desktop_api_url: opts.service, kuv_desktop_session_token: "dev-token", kuv_desktop_selected_guild: opts.guild });
  await page.goto(`${origin}/#/game-capture`);
  await page.getByTestId("session-button").filter({ hasText: opts.session }).click({ timeout: 60_000 });
  // Every tile's video presenting frames.
  await page.waitForFunction((n) => {
    const videos = [...document.querySelectorAll("[data-testid=feed-tile] video")];
    return videos.length === n && videos.every((v) => v.readyState >= 2 && v.videoWidth > 0);
  }, opts.feeds, { timeout: 120_000, polling: 250 });
  // Presented frames per tile, counted by the video's own frame callback.
  await page.evaluate(() => {
    window.__benchFrames = new Map();
    for (const v of document.querySelectorAll("[data-testid=feed-tile] video")) {
      const id = v.closest("[data-identity]").dataset.identity;
      window.__benchFrames.set(id, 0);
      const tick = () => {
        window.__benchFrames.set(id, window.__benchFrames.get(id) + 1);
        v.requestVideoFrameCallback(tick);
      };
      v.requestVideoFrameCallback(tick);
    }
  });
  answer({ ready: true, pid: browser.process?.()?.pid ?? null });
  for await (const line of createInterface({ input: process.stdin })) {
    const [what, value] = line.trim().split(/\s+/);
    const ms = Number(value) * 1000;
    if (what === "count") {
      const before = await page.evaluate(() => Object.fromEntries(window.__benchFrames));
      await new Promise((r) => setTimeout(r, ms));
      const after = await page.evaluate(() => Object.fromEntries(window.__benchFrames));
      answer({ frames: Object.keys(after).map((id) => after[id] - (before[id] ?? 0)) });
    } else if (what === "watch") {
      // The frame counter in each presented frame's top rows, read at its presentation.
      await page.evaluate((height) => {
        window.__benchSeen = {};
        const strip = document.createElement("canvas");
        strip.width = 32;
        strip.height = 1;
        const ctx = strip.getContext("2d", { willReadFrequently: true });
        for (const v of document.querySelectorAll("[data-testid=feed-tile] video")) {
          const id = v.closest("[data-identity]").dataset.identity;
          const seen = (window.__benchSeen[id] = {});
          const tick = () => {
            if (!window.__benchSeen) return;
            const now = performance.timeOrigin + performance.now();
            ctx.drawImage(v, 0, Math.floor((8 * v.videoHeight) / height), v.videoWidth, 1, 0, 0, 32, 1);
            const row = ctx.getImageData(0, 0, 32, 1).data;
            let n = 0;
            for (let k = 0; k < 32; k++) n = n * 2 + (row[k * 4 + 1] > 128 ? 1 : 0);
            if (!(n in seen)) seen[n] = now;
            v.requestVideoFrameCallback(tick);
          };
          v.requestVideoFrameCallback(tick);
        }
      }, 1080);
      await new Promise((r) => setTimeout(r, ms));
      answer({ seen: await page.evaluate(() => { const s = window.__benchSeen; window.__benchSeen = null; return s; }) });
    } else if (what === "quit") {
      break;
    }
  }
} finally {
  await browser.close();
  server.close();
}
