// The now-playing renderer in Chromium, on a fixture page built from its code. Time is Playwright's
// clock wherever the test depends on it; outside addresses are refused.
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { AddressInfo } from "node:net";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { WebSocketServer } from "ws";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { buildFixture } from "./fixture-build";
import { launchChromium, serveDir } from "./harness";

type Track = Record<string, unknown> | null;
type Shown = {
  template?: string;
  design?: unknown;
  track: Track;
  boxWidth?: number;
  boxHeight?: number;
  still?: boolean;
  enterKey?: unknown;
  ghosts?: boolean;
  audio?: { url: string; password: string; input?: string | null } | null;
  caption?: string;
};
type El = { id: string; type: string; x: number; y: number; w: number; h: number };
type Design = { canvas: { w: number; h: number }; elements: El[] };

let browser: Browser;
let fixture: Awaited<ReturnType<typeof buildFixture>>;
let site: Awaited<ReturnType<typeof serveDir>>;
// The same files from another origin, which sends no CORS headers.
let foreign: Awaited<ReturnType<typeof serveDir>>;
const contexts: BrowserContext[] = [];

const T0 = Date.UTC(2026, 5, 1, 20, 0, 0);

beforeAll(async () => {
  fixture = await buildFixture("canvas");
  const images: Array<[string, string[]]> = [
    ["art.png", ["-size", "240x240", "gradient:#ff8c00-#7c3aed"]],
    ["pink.png", ["-size", "24x24", "xc:#e0457b"]],
  ];
  for (const [name, args] of images) {
    const made = spawnSync("convert", [...args, join(fixture.dir, name)]);
    if (made.status !== 0) throw new Error(`convert failed: ${made.stderr}`);
  }
  site = await serveDir(fixture.dir);
  foreign = await serveDir(fixture.dir);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
  await foreign?.close();
  fixture?.remove();
});

afterEach(async () => {
  for (const context of contexts.splice(0)) await context.close();
});

/** A fresh page; with `clock` the page's time stands at T0 until the test moves it. */
async function open({ clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
  contexts.push(context);
  await context.route(
    (url) => !url.href.startsWith(site.url) && !url.href.startsWith(foreign.url) && !url.href.startsWith("ws:"),
    (route) => (route.request().url().startsWith("https://fonts.googleapis.com/") ? route.fulfill({ status: 200, contentType: "text/css", body: "" }) : route.abort()),
  );
  if (clock) {
    await context.clock.install({ time: T0 });
    await context.clock.pauseAt(T0);
  }
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${site.url}/index.html`);
  await page.waitForFunction(() => "__npc" in window, null, { timeout: 15_000 });
  return { page, errors };
}

const show = (page: Page, items: Shown[]) =>
  page.evaluate((list) => (window as unknown as { __npc: { show: (i: unknown) => Design[] } }).__npc.show(list), items);

const song = (over: Record<string, unknown> = {}) => ({
  isPlaying: true,
  title: "Midnight City",
  artist: "M83",
  album: "Hurry Up, We're Dreaming",
  artworkUrl: "/art.png",
  durationMs: 243_000,
  progressMs: 97_000,
  source: "SPOTIFY",
  updatedAt: T0,
  ...over,
});

const samples: Record<string, Track> = {
  playing: song(),
  paused: song({ isPlaying: false }),
  "no-art": song({ artworkUrl: null, title: "Een hele lange titel die in geen enkel ontwerp op één regel past, hoe breed ook" }),
  "no-duration": song({ title: "Live set — deel 2", album: null, artworkUrl: null, durationMs: 0, progressMs: 0, source: "MANUAL", sourceLabel: "Handmatig" }),
  request: song({ requestedBy: "ann_de_vos", next: { title: "Wait", requestedBy: "bob" } }),
};

/** The element boxes of canvas i, relative to its outer box, by element id. */
async function boxes(page: Page, i = 0) {
  return page.evaluate((n) => {
    const outer = document.querySelector(`.canvas-${n}`)!.getBoundingClientRect();
    const out: Record<string, { x: number; y: number; w: number; h: number; opacity: number }> = {};
    for (const el of document.querySelectorAll<HTMLElement>(`.canvas-${n} [data-np-el]`)) {
      const r = el.getBoundingClientRect();
      out[el.dataset.npEl!] = { x: r.x - outer.x, y: r.y - outer.y, w: r.width, h: r.height, opacity: Number(el.style.opacity) };
    }
    return { outer: { w: outer.width, h: outer.height }, elements: out };
  }, i);
}

const near = (a: number, b: number) => expect(Math.abs(a - b)).toBeLessThan(0.6);

/** Animations of the page: name, the element's id and where it plays. */
function animations(page: Page) {
  return page.evaluate(() =>
    document.getAnimations().map((a) => {
      const target = (a.effect as KeyframeEffect).target as HTMLElement;
      return {
        name: (a as CSSAnimation).animationName,
        el: target.closest<HTMLElement>("[data-np-el]")?.dataset.npEl ?? null,
        state: a.playState,
        time: Number(a.currentTime),
      };
    }),
  );
}

/** Ends every enter and change animation and stops the endless ones where they are. */
const settleAnimations = (page: Page) =>
  page.evaluate(() =>
    document.getAnimations().forEach((a) => {
      try {
        a.finish();
      } catch {
        a.pause();
      }
    }),
  );

async function screenshot(page: Page, name: string) {
  const dir = process.env.KUV_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, name), fullPage: true });
}

const textOf = (page: Page, id: string) => page.locator(`[data-np-el="${id}"]`).evaluate((el) => (el as HTMLElement).innerText.trim());

describe("frame", () => {
  it("scales into the box by the tighter side, a missing side not counting, and draws every element where the design puts it", async () => {
    const { page, errors } = await open();
    const cases = [
      { boxWidth: 340, boxHeight: 260, scale: 340 / 560 },
      { scale: 1 },
      { boxHeight: 80, scale: 0.5 },
      { boxWidth: 1120, scale: 2 },
      { boxWidth: Number.NaN, boxHeight: 320, scale: 2 },
    ];
    const designs = await show(
      page,
      cases.map(({ scale: _, ...box }) => ({ template: "studio", track: samples.request, ...box })),
    );
    for (const [i, c] of cases.entries()) {
      const got = await boxes(page, i);
      near(got.outer.w, 560 * c.scale);
      near(got.outer.h, 160 * c.scale);
      for (const el of designs[i].elements) {
        const box = got.elements[el.id];
        expect(box, el.type).toBeDefined();
        near(box.x, el.x * c.scale);
        near(box.y, el.y * c.scale);
        near(box.w, el.w * c.scale);
        near(box.h, el.h * c.scale);
      }
    }
    // One style element for every canvas on the page, also after drawing again.
    await show(page, [{ template: "wave", track: samples.playing }]);
    const styles = await page.evaluate(() => [...document.querySelectorAll("style[data-np]")].map((s) => s.getAttribute("data-np")));
    expect(styles).toEqual(["1"]);
    expect(errors).toEqual([]);
  });

  it("rotates and fades the element box; without an editor it ignores the pointer, with one it reports pointer-down", async () => {
    const { page } = await open();
    const shape = { id: "s1", type: "shape", x: 40, y: 20, w: 100, h: 40, rot: 90, opacity: 50, p: { fill: "#ff0000" } };
    const design = { canvas: { w: 200, h: 200 }, elements: [shape, { ...shape, id: "s2", rot: 0, locked: true, y: 120 }] };
    await show(page, [{ design, track: samples.playing }]);
    const box = (await boxes(page)).elements;
    // Turned a quarter round its centre: 40 wide and 100 high around (90, 40).
    near(box.s1.w, 40);
    near(box.s1.h, 100);
    near(box.s1.x, 70);
    near(box.s1.y, -10);
    expect(box.s1.opacity).toBe(0.5);
    expect(await page.locator('[data-np-el="s2"]').evaluate((el) => getComputedStyle(el).pointerEvents)).toBe("none");

    await show(page, [{ design, track: samples.playing, ghosts: true }]);
    const cursors = await page.locator("[data-np-el]").evaluateAll((els) => els.map((el) => getComputedStyle(el).cursor));
    expect(cursors).toEqual(["move", "default"]);
    await page.locator('[data-np-el="s2"]').click();
    expect(await page.evaluate(() => (window as unknown as { __pointerDowns: string[] }).__pointerDowns)).toEqual(["s2"]);
  });
});

describe("elements for the track", () => {
  it("labels the source, with the equalizer only while playing", async () => {
    const { page } = await open();
    const source = (id: string, p: Record<string, unknown> = {}) => ({ id, type: "source", x: 0, y: 0, w: 300, h: 20, p: { eq: true, ...p } });
    const design = { canvas: { w: 300, h: 20 }, elements: [source("src")] };
    const labels = [
      [song({ isPlaying: false }), "Spotify · gepauzeerd", 0],
      [song(), "Spotify", 3],
      [song({ source: "MANUAL" }), "Handmatig", 3],
      [song({ source: "EXTERNAL", isPlaying: false }), "Nu aan het spelen · gepauzeerd", 0],
      [song({ source: "EXTERNAL", sourceLabel: "YouTube Music" }), "YouTube Music", 3],
    ] as const;
    for (const [track, label, bars] of labels) {
      await show(page, [{ design, track }]);
      expect(await textOf(page, "src")).toBe(label);
      expect((await animations(page)).filter((a) => a.name === "np-eq")).toHaveLength(bars);
    }
  });

  it("draws no timeline, times or ring progress without a duration, and leaves the template's duration empty", async () => {
    const { page } = await open({ clock: true });
    const el = (id: string, type: string, p: Record<string, unknown> = {}) => ({ id, type, x: 0, y: 0, w: 200, h: 40, p });
    const design = {
      canvas: { w: 200, h: 200 },
      elements: [el("line", "timeline"), el("seg", "timeline", { style: "seg" }), el("times", "times"), el("ring", "ring"), el("tpl", "text", { tpl: "{title} · {duration}" })],
    };
    await show(page, [{ design, track: samples["no-duration"] }]);
    for (const id of ["line", "seg", "times"]) expect(await page.locator(`[data-np-el="${id}"] > div`).evaluate((el) => el.childElementCount)).toBe(0);
    expect(await page.locator('[data-np-el="ring"] circle').nth(1).evaluate((c) => getComputedStyle(c).visibility)).toBe("hidden");
    expect(await textOf(page, "tpl")).toBe("Live set — deel 2");

    await show(page, [{ design, track: samples.playing }]);
    expect(await textOf(page, "tpl")).toBe("Midnight City · 4:03");
    expect(await textOf(page, "times")).toBe("1:37\n4:03");
    expect(await page.locator('[data-np-el="ring"] circle').nth(1).evaluate((c) => getComputedStyle(c).visibility)).toBe("visible");
  });

  it("hides an element for a request without a requester, and shows it as a ghost in the editor", async () => {
    const { page } = await open();
    const design = {
      canvas: { w: 300, h: 60 },
      elements: [
        { id: "req", type: "requester", x: 0, y: 0, w: 300, h: 20, when: "request", opacity: 80, p: { prefix: "aangevraagd door " } },
        { id: "badge", type: "shape", x: 0, y: 30, w: 40, h: 20, when: "request", p: {} },
        { id: "gone", type: "title", x: 0, y: 30, w: 200, h: 20, hidden: true, p: {} },
      ],
    };
    await show(page, [{ design, track: samples.playing }]);
    expect(Object.keys((await boxes(page)).elements)).toEqual([]);
    await show(page, [{ design, track: samples.playing, ghosts: true }]);
    const ghosts = (await boxes(page)).elements;
    expect(Object.keys(ghosts)).toEqual(["req", "badge"]);
    expect(ghosts.req.opacity).toBeCloseTo(0.2, 6);
    expect(ghosts.badge.opacity).toBeCloseTo(0.25, 6);
    await show(page, [{ design, track: samples.request }]);
    expect(await textOf(page, "req")).toBe("aangevraagd door ann_de_vos");
    expect((await boxes(page)).elements.req.opacity).toBeCloseTo(0.8, 6);
  });

  it("scrolls only a text that overflows, ends a cut one in an ellipsis, and shrinks or wraps on request", async () => {
    const { page } = await open();
    const long = "Een titel die veel te lang is voor dit smalle vak en dus moet lopen";
    const text = (id: string, overflow: string, tpl: string, y: number) => ({ id, type: "text", x: 0, y, w: 200, h: 40, p: { tpl, overflow, size: 16, color: "white" } });
    const design = {
      canvas: { w: 200, h: 200 },
      elements: [text("fits", "scroll", "Kort", 0), text("runs", "scroll", long, 40), text("cut", "ellipsis", long, 80), text("shrunk", "shrink", long, 120), text("two", "two", long, 160)],
    };
    await show(page, [{ design, track: samples.playing }]);
    const marquees = (await animations(page)).filter((a) => a.name === "np-marquee");
    expect(marquees.map((a) => a.el)).toEqual(["runs"]);
    expect(await page.locator('[data-np-el="runs"] > div > div > div').first().evaluate((el) => getComputedStyle(el).maskImage)).toContain("linear-gradient");
    const measure = (id: string) =>
      page.locator(`[data-np-el="${id}"] span`).last().evaluate((el) => {
        const s = getComputedStyle(el);
        return { cut: el.scrollWidth > el.clientWidth, overflow: s.textOverflow, size: parseFloat(s.fontSize), height: el.getBoundingClientRect().height };
      });
    expect(await measure("fits")).toMatchObject({ cut: false, overflow: "ellipsis" });
    expect(await measure("cut")).toMatchObject({ cut: true, overflow: "ellipsis" });
    const shrunk = await measure("shrunk");
    expect(shrunk.size).toBeLessThan(16);
    expect(shrunk.size).toBeGreaterThanOrEqual(16 * 0.45);
    const two = await measure("two");
    near(two.height, 2 * 16 * 1.2);

    // A still canvas does not scroll: the text is cut instead.
    await show(page, [{ design, track: samples.playing, still: true }]);
    expect((await animations(page)).filter((a) => a.name === "np-marquee")).toEqual([]);
    expect(await measure("runs")).toMatchObject({ cut: true, overflow: "ellipsis" });
  });
});

describe("animations", () => {
  it("replays every enter animation on a new enterKey, and the change animations of text elements on a new title", async () => {
    const { page } = await open();
    const designs = await show(page, [{ template: "studio", track: samples.request, enterKey: 1 }]);
    const types = Object.fromEntries(designs[0].elements.map((e) => [e.id, e.type]));
    const enter = async () => (await animations(page)).filter((a) => a.name.startsWith("np-in-"));
    const change = async () => (await animations(page)).filter((a) => a.name.startsWith("np-chg-"));
    // Text elements and the art change with the track; backgrounds, shapes and progress displays do not.
    const changing = ["cover", "source", "requester", "title", "artist"];
    // Staggered by 50 ms each, in list order.
    const delays = await page.evaluate(() => document.getAnimations().filter((a) => (a as CSSAnimation).animationName === "np-in-fade").map((a) => (a.effect as KeyframeEffect).getTiming().delay));
    expect(delays.map((d) => Math.round(Number(d)))).toEqual(designs[0].elements.map((_, i) => i * 50));
    expect((await enter()).map((a) => a.el).sort()).toEqual(Object.keys(types).sort());
    expect((await change()).map((a) => types[a.el!]).sort()).toEqual([...changing].sort());

    await settleAnimations(page);
    expect((await enter()).filter((a) => a.state !== "finished")).toEqual([]);
    await show(page, [{ template: "studio", track: samples.request, enterKey: 2 }]);
    expect((await enter()).filter((a) => a.state === "running").map((a) => a.el).sort()).toEqual(Object.keys(types).sort());

    await settleAnimations(page);
    await show(page, [{ template: "studio", track: { ...samples.request!, title: "Outro" }, enterKey: 2 }]);
    expect((await enter()).filter((a) => a.state === "running")).toEqual([]);
    expect((await change()).filter((a) => a.state === "running").map((a) => types[a.el!]).sort()).toEqual([...changing].sort());
  });

  it("draws a still picture: no enter, change, spin or marquee, every animation paused, progress drawn once", async () => {
    const { page } = await open({ clock: true });
    await show(page, [{ template: "vinyl", track: samples.playing, still: true }]);
    expect(await page.locator(".canvas-0 > div").getAttribute("class")).toBe("np-still");
    const names = (await animations(page)).map((a) => a.name);
    expect(names.filter((n) => n.startsWith("np-in-") || n.startsWith("np-chg-") || n === "np-spin" || n === "np-marquee")).toEqual([]);
    // The source's equalizer is there, but stands still.
    const eq = await page.evaluate(() => document.getAnimations().map((a) => getComputedStyle((a.effect as KeyframeEffect).target as Element).animationPlayState));
    expect(eq.length).toBeGreaterThan(0);
    expect(new Set(eq)).toEqual(new Set(["paused"]));
    const times = page.locator(".canvas-0 [data-np-el]").last();
    expect(await times.innerText()).toBe("1:37\n4:03");
    await page.clock.runFor(5_000);
    expect(await times.innerText()).toBe("1:37\n4:03");

    await show(page, [{ template: "vinyl", track: samples.playing }]);
    expect((await animations(page)).filter((a) => a.name === "np-spin")).toHaveLength(1);
    await show(page, [{ template: "vinyl", track: samples.paused }]);
    expect((await animations(page)).filter((a) => a.name === "np-spin")).toHaveLength(0);
  });
});

describe("progress", () => {
  it("runs the progress displays from the clock without rendering, times only on a new second", async () => {
    const { page, errors } = await open({ clock: true });
    const designs = await show(page, [{ template: "wave", track: samples.playing }]);
    const id = (type: string) => designs[0].elements.find((e) => e.type === type)!.id;
    await page.clock.runFor(100);
    const renders = await page.evaluate(() => (window as unknown as { __renders: number }).__renders);
    const times = page.locator(`[data-np-el="${id("times")}"]`);
    expect(await times.innerText()).toBe("1:37\n4:03");
    // Count the text writes: one per second, not one per frame.
    await page.evaluate((sel) => {
      const w = window as unknown as { __writes: number };
      w.__writes = 0;
      new MutationObserver((list) => (w.__writes += list.length)).observe(document.querySelector(sel)!, { subtree: true, childList: true, characterData: true });
    }, `[data-np-el="${id("times")}"]`);
    const filled = () => page.locator(`[data-np-el="${id("timeline")}"] > div > div > div`).evaluateAll((cells) => cells.filter((c) => (c as HTMLElement).style.background !== "rgba(255, 255, 255, 0.133)").length);
    // 97 s of 243 s: 10 of 24 cells (k / 24 < 0.399).
    expect(await filled()).toBe(10);
    await page.clock.runFor(3_000);
    expect(await times.innerText()).toBe("1:40\n4:03");
    // Two text nodes a second at most, over some 180 frames.
    expect(await page.evaluate(() => (window as unknown as { __writes: number }).__writes)).toBeLessThanOrEqual(6);
    // A jump: the timers due fire once, as after a laptop lid was closed.
    await page.clock.fastForward(37_000);
    await page.clock.runFor(50);
    // 137 s of 243 s: 14 cells.
    expect(await filled()).toBe(14);
    // Playback drew everything without one React render.
    expect(await page.evaluate(() => (window as unknown as { __renders: number }).__renders)).toBe(renders);

    // Past the end the progress stops at the duration.
    await page.clock.fastForward(300_000);
    await page.clock.runFor(50);
    expect(await times.innerText()).toBe("4:03\n4:03");
    expect(await filled()).toBe(24);
    expect(errors).toEqual([]);
  });
});

describe("colours", () => {
  it("takes the accent from readable art, keeps the previous one when art cannot be read", async () => {
    const { page } = await open();
    const design = { canvas: { w: 200, h: 20 }, accent: "cover", elements: [{ id: "src", type: "source", x: 0, y: 0, w: 200, h: 20, p: { eq: false, color: "accent" } }] };
    const color = () => page.locator('[data-np-el="src"] span').last().evaluate((el) => getComputedStyle(el).color);
    await show(page, [{ design, track: song({ artworkUrl: null }) }]);
    expect(await color()).toBe("rgb(47, 143, 255)");
    await show(page, [{ design, track: song({ artworkUrl: "/pink.png" }) }]);
    // #e0457b, give or take the colour management of the decoded picture.
    const pink = [224, 69, 123];
    const isPink = async () => {
      const rgb = (await color()).match(/\d+/g)!.map(Number);
      return rgb.every((v, i) => Math.abs(v - pink[i]) <= 3);
    };
    await expect.poll(isPink, { timeout: 15_000 }).toBe(true);
    const sampled = await color();
    // Art from an origin without CORS headers: the colour stays.
    await show(page, [{ design, track: song({ artworkUrl: `${foreign.url}/art.png` }) }]);
    await page.waitForFunction(() => [...document.images].every((i) => i.complete));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    expect(await color()).toBe(sampled);
  });
});

describe("soundwave", () => {
  it("keeps moving by simulation while OBS is unreachable", async () => {
    const { page, errors } = await open({ clock: true });
    const design = { canvas: { w: 300, h: 80 }, elements: [{ id: "wave", type: "wave", x: 0, y: 0, w: 300, h: 80, p: { source: "obs", style: "bars" } }] };
    await show(page, [{ design, track: samples.playing, audio: { url: "ws://127.0.0.1:9", password: "" } }]);
    const picture = () => page.locator("canvas").evaluate((c: HTMLCanvasElement) => c.toDataURL());
    await page.clock.runFor(500);
    const a = await picture();
    await page.clock.runFor(500);
    const b = await picture();
    expect(b).not.toBe(a);
    expect(errors).toEqual([]);
  });

  it("follows the level of a live OBS: flat in silence although the track plays, high when loud", async () => {
    // A small OBS WebSocket 5 server without a password that sends meter readings of `mul`.
    let mul = 0;
    let loudSent = 0;
    const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
    const meters = setInterval(() => {
      const event = { op: 5, d: { eventType: "InputVolumeMeters", eventData: { inputs: [{ inputName: "Mic", inputLevelsMul: [[mul, mul]] }] } } };
      for (const client of server.clients) client.send(JSON.stringify(event), () => mul && loudSent++);
    }, 20);
    server.on("connection", (ws) => {
      ws.send(JSON.stringify({ op: 0, d: { obsWebSocketVersion: "5.5.0", rpcVersion: 1 } }));
      ws.on("message", (data) => JSON.parse(String(data)).op === 1 && ws.send(JSON.stringify({ op: 2, d: { negotiatedRpcVersion: 1 } })));
    });
    try {
      const { page, errors } = await open({ clock: true });
      const url = `ws://127.0.0.1:${(server.address() as AddressInfo).port}`;
      const design = { canvas: { w: 300, h: 80 }, elements: [{ id: "wave", type: "wave", x: 0, y: 0, w: 300, h: 80, p: { source: "obs", style: "bars", glow: false } }] };
      await show(page, [{ design, track: samples.playing, audio: { url, password: "" } }]);
      await expect.poll(() => server.clients.size, { timeout: 15_000 }).toBe(1);
      const ink = () =>
        page.locator("canvas").evaluate((c: HTMLCanvasElement) => {
          const data = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
          let n = 0;
          for (let i = 3; i < data.length; i += 4) if (data[i]) n++;
          return { n, picture: c.toDataURL() };
        });
      await page.clock.runFor(3_000);
      const silent = await ink();
      await page.clock.runFor(500);
      expect((await ink()).picture).toBe(silent.picture);
      // The readings come in real time and the page draws on its own clock: the loud ones must
      // be on their way before that clock moves on.
      mul = 1;
      await expect.poll(() => loudSent, { timeout: 15_000 }).toBeGreaterThan(10);
      await page.evaluate(() => 0);
      await page.clock.runFor(1_000);
      expect((await ink()).n).toBeGreaterThan(silent.n * 3);
      expect(errors).toEqual([]);
    } finally {
      clearInterval(meters);
      for (const client of server.clients) client.terminate();
      await new Promise((r) => server.close(r));
    }
  });

  it("draws at the device pixel ratio, capped at 2, and nothing while paused with silence hide", async () => {
    const context = await browser.newContext({ deviceScaleFactor: 3, viewport: { width: 800, height: 600 } });
    contexts.push(context);
    await context.clock.install({ time: T0 });
    await context.clock.pauseAt(T0);
    const page = await context.newPage();
    await page.goto(`${site.url}/index.html`);
    await page.waitForFunction(() => "__npc" in window, null, { timeout: 15_000 });
    const wave = (p: Record<string, unknown>) => ({ canvas: { w: 200, h: 50 }, elements: [{ id: "wave", type: "wave", x: 0, y: 0, w: 200, h: 50, p: { source: "sim", ...p } }] });
    const inked = () => page.locator("canvas").evaluate((c: HTMLCanvasElement) => {
      const data = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i]) n++;
      return { size: [c.width, c.height], n };
    });
    await show(page, [{ design: wave({ silence: "hide" }), track: samples.paused }]);
    await page.clock.runFor(200);
    expect(await inked()).toEqual({ size: [400, 100], n: 0 });
    await show(page, [{ design: wave({ silence: "idle" }), track: samples.paused }]);
    await page.clock.runFor(200);
    expect((await inked()).n).toBeGreaterThan(0);
  });
});

describe("bad input", () => {
  it("draws what it can of designs and tracks that break the rules, and never throws", async () => {
    const { page, errors } = await open({ clock: true });
    const good = { id: "ok", type: "title", x: 0, y: 0, w: 200, h: 30, p: {} };
    const broken = [
      null,
      { canvas: "big", elements: "none" },
      { canvas: { w: NaN, h: Infinity }, elements: [good] },
      {
        canvas: { w: 300, h: 100 },
        accent: 12,
        elements: [
          null,
          { id: "u", type: "hologram", x: 0, y: 0, w: 10, h: 10 },
          { id: "n", type: "timeline", x: NaN, y: "top", w: -5, h: Infinity, rot: NaN, opacity: "half", p: { thick: "dik", style: 4, segments: NaN } },
          { id: "s", type: "wave", x: 0, y: 0, w: 100, h: 30, p: { count: Infinity, style: "laser", color: 5, sens: NaN } },
          { id: "t", type: "times", x: 0, y: 0, w: 100, h: 30, p: { format: null, size: "groot" } },
          { id: "c", type: "cover", x: 0, y: 0, w: 60, h: 60, p: { shape: 7, radius: "rond" } },
          { id: "a", type: "text", x: 0, y: 0, w: 60, h: 60, animIn: "fade; color: red", p: { tpl: 12 } },
          good,
        ],
      },
    ];
    await show(
      page,
      broken.map((design) => ({ design, track: song({ durationMs: NaN, progressMs: "x", updatedAt: "nooit", artworkUrl: "/missing.png" }) })),
    );
    await show(page, [...broken.map((design) => ({ design, track: null })), { design: broken[3], track: samples.playing }]);
    await page.clock.runFor(500);
    expect(await page.locator("[data-np-el=ok]").count()).toBeGreaterThan(0);
    expect(await page.locator("[data-np-el=u]").count()).toBe(0);
    const n = (await boxes(page, 4)).elements.n;
    expect([n.x, n.y, n.w, n.h, n.opacity]).toEqual([0, 0, 1, 1, 1]);
    expect(errors).toEqual([]);
  });
});

describe("gallery", () => {
  it("draws every built-in design for every sample track (screenshots)", async () => {
    const { page, errors } = await open({ clock: true });
    const templates = await page.evaluate(() => (window as unknown as { __npc: { templates: Array<{ id: string; name: string }> } }).__npc.templates);
    expect(templates).toHaveLength(13);
    for (const [name, track] of Object.entries(samples)) {
      await show(page, templates.map((t) => ({ template: t.id, track, caption: `${t.name} · ${name}` })));
      await page.waitForFunction(() => [...document.images].every((i) => i.complete));
      await page.clock.runFor(600);
      await settleAnimations(page);
      for (let i = 0; i < templates.length; i++) expect(Object.keys((await boxes(page, i)).elements).length, `${templates[i].id} ${name}`).toBeGreaterThan(0);
      await screenshot(page, `now-playing-designs-${name}.png`);
    }
    expect(errors).toEqual([]);
  });
});
