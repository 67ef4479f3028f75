// The now-playing design editor and the designs tab in Chromium against the service double, with
// real pointer drags and keys.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { makeElement, nowPlayingDesignSchema, type NowPlayingDesign } from "../../schemas/now-playing-design";
import { npDesignTemplates } from "../../schemas/now-playing-templates";
import { artifactScreenshot, openPage, useTestBed } from "./harness";

const bed = useTestBed();
const control = (method: string, path: string, body?: unknown) => bed.service.control(method, path, body);

const G1 = "200000000000000001";
const WAIT = { timeout: 15_000 };
const CONFIG = `/guilds/${G1}/now-playing-config`;

const template = (id: string) => npDesignTemplates.find((t) => t.id === id)!.build();
const seed = (part: Record<string, unknown>) => control("PUT", "/_control/state", { nowPlaying: { [G1]: part } });
const fail = (method: string, path: string, status: number, extra: Record<string, unknown> = {}) =>
  control("POST", "/_control/fail", { method, path, status, ...extra });
/** The designs the page has saved to the settings so far, each checked by the schema the service uses. */
async function savedLayouts(count: number): Promise<NowPlayingDesign[]> {
  const puts = await bed.service.waitForRequests("PUT", CONFIG, count);
  return puts.map((r) => nowPlayingDesignSchema.parse((r.body as { layout: unknown }).layout));
}
const putCount = async () => (await bed.service.requests("PUT", CONFIG)).length;
/** The saves up to the one that `done` takes: each change is saved 700 ms after it, so changes
 * that came further apart (a slow machine) are saved one after the other. */
async function savedUntil(done: (last: NowPlayingDesign) => boolean): Promise<NowPlayingDesign[]> {
  for (let count = 1; ; count++) {
    const saved = await savedLayouts(count);
    if (done(saved.at(-1)!)) return saved;
    count = saved.length;
  }
}
const status = (page: Page) => page.getByTestId("np-editor-status").innerText();
const flashed = (page: Page, text: string) => page.getByTestId("np-flash").getByText(text, { exact: true }).waitFor(WAIT);

/** A canvas of 600 × 200 with a background and one cover, whose lines are easy to reach. */
function coverDesign(): NowPlayingDesign {
  return {
    canvas: { w: 600, h: 200 },
    accent: "#2f8fff",
    accent2: "#ff8b5e",
    font: "Inter",
    elements: [makeElement("bg", [0, 0, 600, 200]), { ...makeElement("cover", [20, 20, 100, 100]), id: "cover1" }],
  };
}

/** Screen pixels per canvas unit. */
async function scaleOf(page: Page, canvasWidth: number): Promise<number> {
  const box = (await page.getByTestId("np-editor-canvas").boundingBox())!;
  return box.width / canvasWidth;
}

/** Presses on the element's centre and moves the pointer by dx, dy screen pixels in steps; `before` runs before release. */
async function drag(page: Page, id: string, dx: number, dy: number, before?: () => Promise<void>) {
  const box = (await page.locator(`[data-np-el="${id}"]`).boundingBox())!;
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps: 12 });
  await before?.();
  await page.mouse.up();
}

async function openEditor({ layout = template("studio"), hash = "editor", clock = false }: { layout?: NowPlayingDesign; hash?: string; clock?: boolean } = {}) {
  await seed({ config: { layout } });
  const storage = { kuv_desktop_api_url: bed.service.url, kuv_desktop_session_token: "dev-token", i18nextLng: "nl" };
  const url = `${bed.dist.url}/#/now-playing#${hash}`;
  const opened = await openPage(bed.browser, clock ? "about:blank" : url, { storage }, "nl-BE", { viewport: { width: 1440, height: 1100 } });
  bed.open.push(() => opened.context.close());
  const { page } = opened;
  if (clock) {
    await page.clock.install();
    opened.errors.length = 0; // the bridge cannot seed storage on about:blank
    await page.goto(url);
  }
  await page.getByTestId(hash === "editor" ? "np-editor" : "np-designs-tab").waitFor(WAIT);
  if (clock) await page.clock.pauseAt(Date.now() + 1000);
  return opened;
}

describe("editor", () => {
  it("adds a background under everything and a title on top, both in one save", async () => {
    const { page, errors } = await openEditor({ layout: template("minimal"), clock: true });
    const add = async (label: string) => {
      await page.getByRole("button", { name: "Element toevoegen" }).click();
      expect(await page.getByTestId("np-add-menu").getByRole("menuitem").count()).toBe(15);
      await page.getByRole("menuitem", { name: label, exact: true }).click();
    };
    await add("Achtergrond");
    expect(await page.getByTestId("np-add-menu").count()).toBe(0);
    await add("Titel");
    expect(await status(page)).toBe("Titel · x 144  y 36  ·  288 × 26");
    await page.clock.runFor(700);
    const [saved] = await savedLayouts(1);
    expect(await putCount()).toBe(1);
    expect(saved.elements.map((e) => e.type)).toEqual(["bg", "text", "title", "artist", "title"]);
    expect(saved.elements[0]).toMatchObject({ x: 0, y: 0, w: 480, h: 90 });
    // The layers list runs from the top down.
    const layers = await page.getByTestId("np-layers").locator("li").allInnerTexts();
    expect(layers[0]).toContain("Titel");
    expect(layers.at(-1)).toContain("Achtergrond");
    expect(errors).toEqual([]);
  });

  it("snaps a dragged element's centre to the canvas centre with a guide; far from lines its x becomes even", async () => {
    const { page } = await openEditor({ layout: coverDesign() });
    const scale = await scaleOf(page, 600);
    // The cover's centre (70) ends 3 screen pixels short of the canvas centre (300).
    await drag(page, "cover1", 230 * scale - 3, 0, async () => {
      await page.getByTestId("np-guide-v").waitFor(WAIT);
      expect(await page.getByTestId("np-guide-h").count()).toBe(0);
      await artifactScreenshot(page, "now-playing-editor-snap-guide.png");
    });
    expect(await page.getByTestId("np-guide-v").count()).toBe(0);
    expect(await status(page)).toBe("Hoes · x 250  y 20  ·  100 × 100");

    await drag(page, "cover1", -92.7 * scale, 0);
    const x = Number(/x (-?\d+)/.exec(await status(page))![1]);
    expect(Math.abs(x - 157.3)).toBeLessThanOrEqual(2);
    expect(x % 2).toBe(0);
    const saved = await savedUntil((last) => last.elements[1].x === x);
    expect(saved.at(-1)!.elements[1]).toMatchObject({ x, y: 20 });
  });

  it("saves a drag once, 700 ms after it ends, and undo puts the element back where the drag began", async () => {
    const { page } = await openEditor({ layout: coverDesign(), clock: true });
    const scale = await scaleOf(page, 600);
    await drag(page, "cover1", 151 * scale, 61 * scale);
    await page.clock.runFor(699);
    expect(await putCount()).toBe(0);
    await page.clock.runFor(1);
    const [moved] = await savedLayouts(1);
    expect(moved.elements[1]).toMatchObject({ id: "cover1", w: 100, h: 100 });
    expect(moved.elements[1].x).not.toBe(20);
    await page.clock.runFor(3000);
    expect(await putCount()).toBe(1);

    await page.keyboard.press("Control+z");
    await page.clock.runFor(700);
    const [, back] = await savedLayouts(2);
    expect(back.elements[1]).toMatchObject({ x: 20, y: 20, w: 100, h: 100 });
    expect(await page.getByRole("button", { name: "Opnieuw (Ctrl+Y)" }).isEnabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Ongedaan maken (Ctrl+Z)" }).isEnabled()).toBe(false);
  });

  it("resizes by a handle, keeping the ratio with Shift", async () => {
    const { page } = await openEditor({ layout: coverDesign() });
    const scale = await scaleOf(page, 600);
    await page.getByTestId("np-layers").getByRole("button", { name: "Hoes" }).click();
    const handle = (await page.locator('[data-handle="se"]').boundingBox())!;
    await page.mouse.move(handle.x + 5, handle.y + 5);
    await page.keyboard.down("Shift");
    await page.mouse.down();
    await page.mouse.move(handle.x + 5 + 40 * scale, handle.y + 5 + 5 * scale, { steps: 6 });
    expect(await page.getByTestId("np-guide-v").count()).toBe(0);
    await page.mouse.up();
    await page.keyboard.up("Shift");
    const [w, h] = /(\d+) × (\d+)/.exec(await status(page))!.slice(1).map(Number);
    expect(Math.abs(w - 140)).toBeLessThanOrEqual(2);
    expect(h).toBe(w);
  });

  it("clamps a typed canvas width and brings the old one back for text that is no number", async () => {
    const { page } = await openEditor();
    const width = page.getByLabel("Canvasbreedte");
    await width.fill("5000");
    await width.press("Enter");
    expect(await width.inputValue()).toBe("3840");
    await width.fill("abc");
    await width.press("Tab");
    expect(await width.inputValue()).toBe("3840");
    const saved = await savedLayouts(1);
    expect(saved[0].canvas).toEqual({ w: 3840, h: 160 });
    const areaWidth = await page.getByTestId("np-canvas-area").evaluate((e) => e.clientWidth);
    expect(await page.getByText(`Weergave ${Math.round(((areaWidth - 48) / 3840) * 100)}% · in OBS ware grootte`).count()).toBe(1);
  });

  it("keys: arrows leave a locked element alone, and nothing fires while typing in a field", async () => {
    const { page, errors } = await openEditor();
    expect(await status(page)).toBe("Titel · x 164  y 40  ·  380 × 32");
    await page.getByTestId("np-layers").locator("li").filter({ hasText: "Titel" }).getByRole("button", { name: "Vastzetten" }).click();
    await page.locator("body").press("ArrowRight");
    await page.locator("body").press("Shift+ArrowDown");
    expect(await status(page)).toBe("Titel · x 164  y 40  ·  380 × 32");
    expect(await page.locator('[data-handle]').count()).toBe(0);

    const name = page.getByTestId("np-inspector").getByLabel("Naam");
    await name.fill("Kop");
    for (const key of ["Backspace", "Delete", "ArrowLeft", "Escape", "Control+d"]) await name.press(key);
    expect(await name.inputValue()).toBe("Ko");
    expect(await status(page)).toBe("Ko · x 164  y 40  ·  380 × 32");
    expect(await page.getByTestId("np-layers").locator("li").count()).toBe(8);

    // A pasted text that is no colour gives way to the old value.
    await page.getByTestId("np-layers").getByRole("button", { name: "Artiest" }).click();
    const colour = page.getByTestId("np-inspector").getByLabel("Eigen kleur", { exact: true });
    await colour.fill("rood-ish");
    await colour.press("Tab");
    expect(await colour.inputValue()).toBe("#c9cdd6");
    const title = (layout: NowPlayingDesign) => layout.elements.find((e) => e.type === "title");
    const saved = await savedUntil((last) => title(last)?.name === "Ko");
    expect(title(saved.at(-1)!)).toMatchObject({ name: "Ko", locked: true, x: 164, y: 40 });
    expect(errors).toEqual([]);
  });

  it("uploads an image through the file chooser into the element; a refused file shows why", async () => {
    const layout = template("compact");
    layout.elements.push({ ...makeElement("image", [364, 8, 80, 40]), id: "logo" });
    const { page, errors } = await openEditor({ layout });
    await page.getByTestId("np-layers").getByRole("button", { name: "Afbeelding / logo" }).click();
    const pick = async (file: { name: string; mimeType: string; buffer: Buffer }) => {
      const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.getByRole("button", { name: "Afbeelding uploaden" }).click()]);
      expect(chooser.isMultiple()).toBe(false);
      await chooser.setFiles(file);
    };

    await pick({ name: "notes.png", mimeType: "image/png", buffer: Buffer.from("not an image at all") });
    await page.getByTestId("np-image-upload").getByRole("alert").getByText("file: must be a PNG, JPEG, GIF, WebP or SVG image").waitFor(WAIT);
    expect(await page.getByLabel("Afbeelding (link of upload)").inputValue()).toBe("");

    await pick({ name: "logo.png", mimeType: "image/png", buffer: PNG });
    const url = page.getByLabel("Afbeelding (link of upload)");
    await page.waitForFunction(() => (document.querySelector('[aria-label="Afbeelding (link of upload)"]') as HTMLInputElement | null)?.value !== "", null, WAIT);
    expect(await url.inputValue()).toMatch(new RegExp(`^${bed.service.url}/media/[\\w-]+/logo\\.png$`));
    expect(await page.getByTestId("np-image-upload").getByRole("alert").count()).toBe(0);
    await page.waitForFunction(() => (document.querySelector('[data-np-el="logo"] img') as HTMLImageElement | null)?.naturalWidth === 1, null, WAIT);

    const uploads = await bed.service.requests("POST", `/guilds/${G1}/overlays/media/upload`);
    expect(uploads.map((u) => u.body)).toEqual([
      { name: "notes.png", folder: "Now Playing", file: { name: "notes.png", type: "image/png", size: 19 } },
      { name: "logo.png", folder: "Now Playing", file: { name: "logo.png", type: "image/png", size: PNG.length } },
    ]);
    const saved = await savedLayouts(1);
    expect(saved.at(-1)!.elements.find((e) => e.id === "logo")!.p.url).toBe(await url.inputValue());

    // A failure without a message of its own.
    await fail("POST", `/guilds/${G1}/overlays/media/upload`, 500, { raw: "<html>oops</html>" });
    await pick({ name: "logo.png", mimeType: "image/png", buffer: PNG });
    await page.getByTestId("np-image-upload").getByRole("alert").waitFor(WAIT);
    await artifactScreenshot(page, "now-playing-editor-image.png");
    expect(errors).toEqual([]);
  });
});

// A 1 × 1 PNG.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");

describe("designs tab", () => {
  const card = (page: Page, area: "np-builtin-designs" | "np-saved-designs", name: string) => page.getByTestId(area).locator(`[data-testid=np-design-card][data-name="${name}"]`);

  it("applies a built-in design on stream, and Ongedaan maken brings the previous one back", async () => {
    const before = template("studio");
    const { page, errors } = await openEditor({ layout: before, hash: "designs" });
    expect(await page.getByTestId("np-builtin-designs").getByTestId("np-design-card").count()).toBe(npDesignTemplates.length);
    await card(page, "np-builtin-designs", "Neon").getByRole("button", { name: "Neon: Toepassen" }).click();
    await flashed(page, "Ontwerp toegepast — dit staat nu op stream.");
    const [applied] = await savedLayouts(1);
    expect(applied.canvas).toEqual({ w: 560, h: 120 });
    expect(applied.accent).toBe("#ff5fa8");

    await page.getByTestId("np-applied").getByText("Ander ontwerp toegepast.").waitFor(WAIT);
    await artifactScreenshot(page, "now-playing-designs-applied.png");
    await page.getByTestId("np-applied").getByRole("button", { name: "Ongedaan maken" }).click();
    const [, restored] = await savedLayouts(2);
    expect(restored).toEqual(nowPlayingDesignSchema.parse(before));
    expect(await page.getByTestId("np-applied").count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("lists only saved designs that pass the schema, saves under a name with Enter and deletes", async () => {
    const good = { id: "d-ok", name: "Mijn blauwe", settings: { layout: template("compact") } };
    const broken = { id: "d-bad", name: "Kapot", settings: { layout: { canvas: { w: 5, h: 5 }, elements: [] } } };
    await seed({ designs: [good, broken] });
    const onStream = template("studio");
    const { page, errors } = await openEditor({ layout: onStream });
    await page.getByRole("button", { name: "Bewaren als ontwerp" }).click();
    const name = page.locator("#np-design-name");
    await page.waitForFunction(() => document.activeElement?.id === "np-design-name", null, WAIT);
    const saved = page.getByTestId("np-saved-designs");
    expect(await saved.getByTestId("np-design-card").evaluateAll((cards) => cards.map((c) => c.getAttribute("data-name")))).toEqual(["Mijn blauwe"]);
    expect(await page.getByRole("button", { name: "Bewaren", exact: true }).isEnabled()).toBe(false);

    await name.fill("  Avond  ");
    await name.press("Enter");
    await flashed(page, "Ontwerp bewaard.");
    const [post] = await bed.service.requests("POST", `/guilds/${G1}/now-playing-designs`);
    expect(post.body).toEqual({ name: "Avond", settings: { layout: nowPlayingDesignSchema.parse(onStream) } });
    expect(await name.inputValue()).toBe("");
    await card(page, "np-saved-designs", "Avond").waitFor(WAIT);
    expect(await saved.getByTestId("np-design-card").evaluateAll((cards) => cards.map((c) => c.getAttribute("data-name")))).toEqual(["Avond", "Mijn blauwe"]);

    // A delete the service refuses leaves the design; one it takes removes it.
    await fail("DELETE", `/guilds/${G1}/now-playing-designs/d-ok`, 500, { body: { error: "Opslag onbereikbaar" }, times: 1 });
    await card(page, "np-saved-designs", "Mijn blauwe").hover();
    await page.getByRole("button", { name: "Mijn blauwe: Verwijderen" }).click();
    await page.getByTestId("np-flash").getByText("Opslag onbereikbaar").waitFor(WAIT);
    expect(await card(page, "np-saved-designs", "Mijn blauwe").count()).toBe(1);
    await page.getByRole("button", { name: "Mijn blauwe: Verwijderen" }).click();
    await card(page, "np-saved-designs", "Mijn blauwe").waitFor({ state: "detached", ...WAIT });
    expect(await bed.service.requests("DELETE", `/guilds/${G1}/now-playing-designs/d-ok`)).toHaveLength(2);

    // A save the service refuses is flashed as bad.
    await name.fill("x".repeat(60));
    await fail("POST", `/guilds/${G1}/now-playing-designs`, 400, { body: { error: { formErrors: [], fieldErrors: { name: ["too long"] } } }, times: 1 });
    await name.press("Enter");
    await page.getByTestId("np-flash").getByText("name: too long").waitFor(WAIT);
    expect(await page.getByTestId("np-flash").getAttribute("data-tone")).toBe("bad");
    await artifactScreenshot(page, "now-playing-designs-saved.png");
    expect(errors).toEqual([]);
  });
});

it("shows the editor with a selection (screenshot)", async () => {
  const { page, errors } = await openEditor({ layout: template("wave") });
  await page.getByTestId("np-selection").waitFor(WAIT);
  await page.getByTestId("np-editor-canvas").getByText("Midnight Drive").last().waitFor(WAIT);
  await artifactScreenshot(page, "now-playing-editor-selection.png");
  expect(errors).toEqual([]);
});
