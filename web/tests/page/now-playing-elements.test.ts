// The widget views and font loading in Chromium, on a fixture page built from the views' code.
// The web-font service and every other outside address are answered here; nothing leaves the machine.
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, Page, Route } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { buildFixture } from "./fixture-build";
import { launchChromium, serveDir } from "./harness";

type Shown = { view: string; widget: Record<string, unknown>; live?: boolean; events?: unknown[]; caption?: string };

let browser: Browser;
let fixture: Awaited<ReturnType<typeof buildFixture>>;
let site: Awaited<ReturnType<typeof serveDir>>;
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  fixture = await buildFixture("elements");
  const made = spawnSync("sox", ["-n", "-r", "22050", "-c", "1", join(fixture.dir, "tone.wav"), "synth", "3", "sine", "440", "vol", "0.2"]);
  if (made.status !== 0) throw new Error(`sox failed: ${made.stderr}`);
  const drawn = spawnSync("convert", ["-size", "96x64", "gradient:#2f8fff-#ff8b5e", join(fixture.dir, "picture.png")]);
  if (drawn.status !== 0) throw new Error(`convert failed: ${drawn.stderr}`);
  const filmed = spawnSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=10", "-t", "1", "-c:v", "libvpx", join(fixture.dir, "clip.webm")]);
  if (filmed.status !== 0) throw new Error(`ffmpeg failed: ${filmed.stderr}`);
  site = await serveDir(fixture.dir);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
  fixture?.remove();
});

afterEach(async () => {
  for (const context of contexts.splice(0)) await context.close();
});

const FONT_CSS = "https://fonts.googleapis.com/css2";

/** A fresh page; `fonts` answers the web-font service, every other outside request fails. */
async function open(fonts: (url: URL) => { status: number; body?: string } = () => ({ status: 200, body: "" })) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  contexts.push(context);
  const fontRequests: string[] = [];
  await context.route(
    (url) => !url.href.startsWith(site.url),
    async (route: Route) => {
      const url = new URL(route.request().url());
      if (url.href.startsWith(FONT_CSS)) {
        fontRequests.push(url.searchParams.get("family") ?? "");
        const answer = fonts(url);
        return route.fulfill({ status: answer.status, contentType: "text/css", body: answer.body ?? "" });
      }
      if (url.hostname === "overlay.example") {
        // A page that tells its parent about every click it receives.
        return route.fulfill({
          contentType: "text/html",
          body: `<body style="margin:0;height:100vh;background:#2f8fff;font:20px sans-serif" onclick="parent.postMessage('clicked','*')">Overlay-pagina</body>`,
        });
      }
      return route.abort();
    },
  );
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${site.url}/index.html`);
  await page.waitForFunction(() => "__np" in window);
  return { page, fontRequests, errors };
}

const show = (page: Page, items: Shown[]) => page.evaluate((list) => (window as unknown as { __np: { show: (i: unknown) => void } }).__np.show(list), items);
const widget = (settings: unknown, extra: Record<string, unknown> = {}) => ({ id: "w1", name: "Widget", width: 240, height: 120, settings, ...extra });
const fontLinks = (page: Page) => page.evaluate(() => [...document.head.querySelectorAll("link[rel=stylesheet]")].map((l) => (l as HTMLLinkElement).href));

async function screenshot(page: Page, name: string) {
  const dir = process.env.KUV_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, name), fullPage: true });
}

describe("web fonts", () => {
  it("requests a family once, never a system family, and tries the next family description when one fails", async () => {
    const { page, fontRequests } = await open((url) =>
      url.searchParams.get("family")?.includes("..900") ? { status: 400 } : { status: 200, body: "/* font */" },
    );
    await show(page, [
      { view: "TextWidgetView", widget: widget({ text: "Poppins", fontFamily: "Poppins" }) },
      { view: "TextWidgetView", widget: widget({ text: "Poppins again", fontFamily: "Poppins" }, { id: "w2" }) },
      { view: "TextWidgetView", widget: widget({ text: "Arial", fontFamily: "Arial" }, { id: "w3" }) },
      { view: "TextWidgetView", widget: widget({ text: "Bebas Neue", fontFamily: "Bebas Neue" }, { id: "w4" }) },
    ]);
    const weights = [0, 1].flatMap((i) => [100, 200, 300, 400, 500, 600, 700, 800, 900].map((w) => `${i},${w}`)).join(";");
    const expected = (name: string) => [`${name}:ital,wght@0,100..900;1,100..900`, `${name}:ital,wght@${weights}`];
    await expect.poll(() => fontRequests.length, { timeout: 15_000 }).toBe(4);
    expect(fontRequests.filter((f) => f.startsWith("Poppins"))).toEqual(expected("Poppins"));
    expect(fontRequests.filter((f) => f.startsWith("Bebas"))).toEqual(expected("Bebas Neue"));
    // The failed link is gone; the one that loaded stays, with the name's spaces as "+".
    const links = await fontLinks(page);
    expect(links).toHaveLength(2);
    expect(links.some((l) => l.includes("family=Bebas+Neue:ital,wght@0,100;") && l.endsWith("&display=swap"))).toBe(true);
    expect(fontRequests.some((f) => f.includes("Arial"))).toBe(false);

    // Asking again later, directly, changes nothing.
    await page.evaluate(() => (window as unknown as { __np: { requestWebFont: (f: string) => void } }).__np.requestWebFont("Poppins"));
    expect(await fontLinks(page)).toHaveLength(2);
  });

  it("walks down to the bare family name and then gives up", async () => {
    const { page, fontRequests } = await open(() => ({ status: 404 }));
    await page.evaluate(() => (window as unknown as { __np: { requestWebFont: (f: string) => void } }).__np.requestWebFont("Press Start 2P"));
    await expect.poll(() => fontRequests.length, { timeout: 15_000 }).toBe(4);
    expect(fontRequests.slice(2)).toEqual(["Press Start 2P:wght@400;700", "Press Start 2P"]);
    await expect.poll(() => fontLinks(page), { timeout: 15_000 }).toEqual([]);
  });

  it("registers uploaded fonts once each, in one style element per call with new rules", async () => {
    const { page, fontRequests } = await open();
    const result = await page.evaluate(() => {
      const np = (window as unknown as { __np: { registerCustomFonts: (f: unknown) => void; registeredFontFamilies: () => string[]; requestWebFont: (f: string) => void } }).__np;
      np.registerCustomFonts([
        { family: ' My "Brand"\nFont ', url: 'https://cdn.example/brand.woff2");}body{color:red}a{b:url("' },
        { family: "Second", url: "/fonts/second.woff2" },
        { family: "", url: "/fonts/empty.woff2" },
      ]);
      np.registerCustomFonts([{ family: "Second", url: "/fonts/other.woff2" }, { family: "My BrandFont", url: "/x" }]);
      np.registerCustomFonts([{ family: "Third", url: "/fonts/third.woff2" }]);
      np.requestWebFont("Second");
      const styles = [...document.querySelectorAll("style[data-kuv-fonts]")];
      return {
        families: np.registeredFontFamilies(),
        styles: styles.map((s) => s.textContent),
        marks: styles.map((s) => (s as HTMLElement).dataset.kuvFonts),
        bodyColour: getComputedStyle(document.body).color,
      };
    });
    expect(result.families).toEqual(["My BrandFont", "Second", "Third"]);
    expect(result.marks).toEqual(["1", "1"]);
    expect(result.styles).toEqual([
      '@font-face{font-family:"My BrandFont";src:url("https://cdn.example/brand.woff2\\22 \\29 \\3b \\7d body\\7b color:red\\7d a\\7b b:url\\28 \\22 ");font-display:swap;}' +
        '@font-face{font-family:"Second";src:url("/fonts/second.woff2");font-display:swap;}',
      '@font-face{font-family:"Third";src:url("/fonts/third.woff2");font-display:swap;}',
    ]);
    // The URL could not end its string, so the rule it carried never applied.
    expect(result.bodyColour).toBe("rgb(255, 255, 255)");
    expect(fontRequests).toEqual([]);
  });

  it("builds each rule so that no name or URL can end it, and refuses URLs that are no web or upload address", async () => {
    const escape = "}body{background:red}";
    const TAKEN = [
      { family: `Form\ffeed${escape}`, url: "/media/a/form.woff2" },
      { family: `Semi;colon${escape}`, url: "/media/b/semi.woff2" },
      { family: "Brace } and ; and url(x)", url: "https://cdn.example/brace.woff2" },
      { family: "Tab\tand \u00e9\u{1F3B5}", url: "https://cdn.example/tab.woff2" },
      { family: "FfUrl", url: `https://cdn.example/ff.woff2\f)${escape}` },
      { family: "QuoteUrl", url: `https://cdn.example/q.woff2");${escape}a{b:url("` },
      { family: "SlashUrl", url: `/media/c/s.woff2\\");${escape}` },
      { family: "ParenUrl", url: `/media/d/p.woff2)${escape}` },
    ];
    const REFUSED = [
      { family: "Script", url: "javascript:alert(1)" },
      { family: "Data", url: "data:font/woff2;base64,d09GMgAB" },
      { family: "OtherHost", url: "//evil.example/x.woff2" },
      { family: "Relative", url: "fonts/x.woff2" },
      { family: "Ftp", url: "ftp://files.example/x.woff2" },
      { family: "Empty", url: "" },
    ];
    const { page } = await open();
    const result = await page.evaluate(
      (fonts) => {
        const np = (window as unknown as { __np: { registerCustomFonts: (f: unknown) => void; registeredFontFamilies: () => string[] } }).__np;
        const before = getComputedStyle(document.body).backgroundColor;
        np.registerCustomFonts(fonts);
        const sheets = [...document.querySelectorAll("style[data-kuv-fonts]")].map((s) => (s as HTMLStyleElement).sheet!);
        const rules = sheets.flatMap((sheet) => [...sheet.cssRules]);
        return {
          families: np.registeredFontFamilies(),
          ruleKinds: rules.map((r) => r.constructor.name),
          ruleFamilies: rules.map((r) => (r as CSSFontFaceRule).style.getPropertyValue("font-family")),
          faces: [...document.fonts].map((f) => f.family),
          background: { before, after: getComputedStyle(document.body).backgroundColor },
        };
      },
      [...TAKEN, ...REFUSED],
    );
    const names = TAKEN.map((f) => f.family);
    expect(result.families).toEqual(names);
    // One whole @font-face rule per font and nothing else: no name or URL started a rule of its own.
    expect(result.ruleKinds).toEqual(names.map(() => "CSSFontFaceRule"));
    expect(result.faces.map((f) => f.replace(/^"|"$/g, ""))).toEqual(expect.arrayContaining(names.filter((n) => !/[\f\t]/.test(n))));
    expect(result.ruleFamilies.every((f) => f !== "")).toBe(true);
    expect(result.background.after).toBe(result.background.before);
  });
});

describe("views", () => {
  it("fills templates, fits text and falls back to the defaults as a whole", async () => {
    const { page, errors } = await open();
    const long = "Een hele lange titel die nooit op één regel past in dit kleine vak";
    await show(page, [
      { view: "TextWidgetView", widget: widget({ text: "Welkom {{latestFollower}} {{unknown}} {single}", fontSize: 20, fontFamily: "Arial" }), events: [{ type: "FOLLOW", username: "ann" }] },
      { view: "TextWidgetView", widget: widget({ text: long, fontSize: 2, color: "#ff0000" }) },
      { view: "TextWidgetView", widget: widget({ text: long, fontSize: 60, minFontSize: 8, autoFit: true, fontFamily: "Arial" }, { width: 200, height: 60 }) },
    ]);
    expect(await page.getByTestId("view-0").textContent()).toBe("Welkom ann  {single}");
    // A font size below 6 fails the schema: every setting is the default, the text too.
    const fallback = page.getByTestId("view-1");
    expect(await fallback.textContent()).toBe("Tekst");
    expect(await fallback.locator("div div").evaluate((el) => getComputedStyle(el).fontSize)).toBe("48px");

    const fitted = await page.getByTestId("view-2").locator("div div").evaluate((el) => {
      const box = el.parentElement!;
      return { size: parseFloat(getComputedStyle(el).fontSize), fits: el.scrollHeight <= box.clientHeight + 1 && el.scrollWidth <= box.clientWidth + 1 };
    });
    expect(fitted.fits).toBe(true);
    expect(fitted.size).toBeGreaterThanOrEqual(8);
    expect(fitted.size).toBeLessThan(60);
    expect(errors).toEqual([]);
  });

  it("plays sound only live, and shows nothing live without a URL", async () => {
    const { page } = await open();
    const sound = widget({ url: "/tone.wav", volume: 0.25, loop: true }, { name: "Applaus" });
    await show(page, [
      { view: "SoundWidgetView", widget: sound },
      { view: "SoundWidgetView", widget: widget({ url: "/tone.wav" }, { name: "" }) },
      { view: "SoundWidgetView", widget: widget({}), live: true },
    ]);
    expect(await page.locator("audio").count()).toBe(0);
    expect(await page.getByTestId("view-0").textContent()).toBe("♪Applaus");
    expect(await page.getByTestId("view-1").textContent()).toBe("♪Geluid");
    expect(await page.getByTestId("view-2").innerHTML()).toBe("");

    await show(page, [{ view: "SoundWidgetView", widget: sound, live: true }]);
    const audio = page.locator("audio");
    expect(await audio.evaluate((a: HTMLAudioElement) => ({ src: new URL(a.src).pathname, loop: a.loop, volume: a.volume }))).toEqual({ src: "/tone.wav", loop: true, volume: 0.25 });
  });

  it("shows a browser source in a preview without letting clicks through, and live with them", async () => {
    const { page } = await open();
    await page.evaluate(() => {
      (window as unknown as { clicks: number }).clicks = 0;
      window.addEventListener("message", (e) => e.data === "clicked" && (window as unknown as { clicks: number }).clicks++);
    });
    const clicks = () => page.evaluate(() => (window as unknown as { clicks: number }).clicks);
    const source = widget({ url: "https://overlay.example/page", zoom: 2 }, { name: "Overlay", width: 320, height: 180 });

    for (const live of [false, true]) {
      await show(page, [{ view: "BrowserSourceWidgetView", widget: source, live }]);
      const frame = page.frameLocator("iframe[title=Overlay]");
      await frame.getByText("Overlay-pagina").waitFor({ timeout: 15_000 });
      const attrs = await page.locator("iframe").evaluate((f: HTMLIFrameElement) => ({ sandbox: f.getAttribute("sandbox"), allow: f.allow, width: f.style.width, transform: f.style.transform }));
      expect(attrs).toEqual({ sandbox: "allow-scripts allow-forms allow-popups", allow: "autoplay", width: "50%", transform: "scale(2)" });
      const box = (await page.getByTestId("view-0").boundingBox())!;
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      if (live) await expect.poll(clicks, { timeout: 15_000 }).toBe(1);
    }
    expect(await clicks()).toBe(1);
  });

  it("draws every view (screenshot)", async () => {
    const { page, errors } = await open();
    const w = (settings: unknown, width = 200, height = 120, name = "Widget") => ({ id: `g${Math.random().toString(36).slice(2, 8)}`, name, width, height, settings });
    await page.evaluate(() => (window as unknown as { __np: { registerCustomFonts: (f: unknown) => void } }).__np.registerCustomFonts([]));
    await show(page, [
      { view: "TextWidgetView", widget: w({ text: "Hallo {{latestFollower}}", fontSize: 28, align: "center", shadow: true, fontFamily: "Arial" }), events: [{ type: "FOLLOW", username: "ann" }], caption: "text" },
      { view: "TextWidgetView", widget: w({ text: "Zo past het altijd in het vak", fontSize: 80, autoFit: true, uppercase: true, fontFamily: "Georgia" }), caption: "text, auto-fit" },
      { view: "TextWidgetView", widget: w({ text: "Rond en rond en rond", path: "circle", fontSize: 16, color: "#ffd166", fontFamily: "Arial" }, 160, 160), caption: "text on a circle" },
      { view: "TextWidgetView", widget: w({ text: "Golvende tekst", path: "wave", curve: 80, fontSize: 22, align: "center", fontFamily: "Arial" }), caption: "text on a wave" },
      { view: "TextWidgetView", widget: w({ text: "Boog", path: "arc", curve: 60, fontSize: 26, align: "center", fontFamily: "Arial" }), caption: "text on an arc" },
      { view: "ShapeWidgetView", widget: w({ shape: "rectangle", fillType: "linear", borderRadius: 16, borderWidth: 3, dashed: true }), caption: "rectangle, linear" },
      { view: "ShapeWidgetView", widget: w({ shape: "ellipse", fillType: "radial" }), caption: "ellipse, radial" },
      { view: "ShapeWidgetView", widget: w({ shape: "triangle", borderWidth: 2 }), caption: "triangle" },
      { view: "ShapeWidgetView", widget: w({ shape: "polygon", sides: 6, fillType: "linear", gradientAngle: 45 }, 120, 120), caption: "hexagon, linear" },
      { view: "ShapeWidgetView", widget: w({ shape: "star", points: 5, innerRatio: 0.45, fill: "#ffd166", borderWidth: 2 }, 120, 120), caption: "star" },
      { view: "ShapeWidgetView", widget: w({ shape: "line", borderWidth: 4, dashed: true }, 200, 40), caption: "line, dashed" },
      { view: "PathWidgetView", widget: w({ points: [[0, 0.8], [0.3, 0.2], [0.6, 0.9], [1, 0.1]], smooth: true, strokeWidth: 4 }), caption: "path, smooth" },
      { view: "PathWidgetView", widget: w({ points: [[0.1, 0.1], [0.9, 0.2], [0.6, 0.9]], closed: true, dashed: true, strokeWidth: 3 }), caption: "path, closed" },
      { view: "ColorWidgetView", widget: w({ color: "#7c3aed" }), caption: "colour" },
      { view: "BrowserSourceWidgetView", widget: w({ url: "https://overlay.example/", zoom: 0.5 }, 200, 120, "Bron"), caption: "browser source" },
      { view: "BrowserSourceWidgetView", widget: w({}), caption: "browser source, no URL" },
      { view: "SoundWidgetView", widget: w({ url: "/tone.wav" }, 200, 60, "Applaus"), caption: "sound, preview" },
      { view: "ImageWidgetView", widget: w({ url: "/picture.png", fit: "contain", borderRadius: 12 }), caption: "image" },
      { view: "ImageWidgetView", widget: w({}), caption: "image, no URL" },
      { view: "VideoWidgetView", widget: w({ url: "/clip.webm", fit: "cover", borderRadius: 12 }), caption: "video" },
      { view: "VideoWidgetView", widget: w({}), caption: "video, no URL" },
    ]);
    await page.frameLocator("iframe[title=Bron]").getByText("Overlay-pagina").waitFor({ timeout: 15_000 });
    expect(await page.locator("textPath").count()).toBe(3);
    const img = page.locator("img");
    await img.evaluate((el: HTMLImageElement) => el.decode());
    expect(await img.evaluate((el: HTMLImageElement) => [el.alt, el.draggable, el.style.objectFit, el.naturalWidth])).toEqual(["", false, "contain", 96]);
    const video = page.locator("video");
    await video.evaluate((v: HTMLVideoElement) => new Promise((r) => (v.readyState >= 2 ? r(null) : v.addEventListener("loadeddata", r, { once: true }))));
    expect(await video.evaluate((v: HTMLVideoElement) => [v.muted, v.loop, v.autoplay, v.playsInline, v.style.objectFit])).toEqual([true, true, true, true, "cover"]);
    await screenshot(page, "now-playing-elements.png");
    expect(errors).toEqual([]);
  });
});

describe("settings that fail validation", () => {
  let page: Page;
  beforeAll(async () => {
    // One page for the whole table; each case replaces what the page shows.
    const context = await browser.newContext();
    await context.route((url) => !url.href.startsWith(site.url), (route) => route.abort());
    page = await context.newPage();
    await page.goto(`${site.url}/index.html`);
    await page.waitForFunction(() => "__np" in window);
  });
  afterAll(() => page?.context().close());

  it.each([
    ["TextWidgetView", { fontSize: 2, text: "kapot" }],
    ["ShapeWidgetView", { shape: "star", sides: 40 }],
    ["PathWidgetView", { points: [[0.5, 0.5]], stroke: "#ff0000" }],
    ["ColorWidgetView", { color: "x".repeat(65) }],
    ["BrowserSourceWidgetView", { url: "http://overlay.example/", zoom: 1 }],
    ["SoundWidgetView", { url: "/tone.wav", volume: 3 }],
    ["ImageWidgetView", { url: "/img.png", fit: "tile" }],
    ["VideoWidgetView", { url: "/clip.webm", loop: "yes" }],
  ])("%s draws its defaults as a whole", async (view, bad) => {
    const html = async (settings: unknown) => {
      await show(page, [{ view, widget: widget(settings), live: true }]);
      return page.getByTestId("view-0").innerHTML();
    };
    expect(await html(bad)).toBe(await html({}));
    expect(await html(null)).toBe(await html({}));
  });
});
