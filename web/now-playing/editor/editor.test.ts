import { describe, expect, it } from "vitest";
import { makeElement, nowPlayingDesignSchema, type NowPlayingDesign, type NpElementType } from "../../schemas/now-playing-design";
import { API_URL_KEY } from "../../shell/config";
import { fieldVisible } from "./fields";
import { assetUrl } from "./ImageUploadButton";
import {
  EMPTY_HISTORY,
  addBox,
  keptInBounds,
  recorded,
  redone,
  resized,
  snapAxis,
  snapLines,
  typedNumber,
  undone,
  withDuplicate,
  withNewElement,
  withStacked,
  type Handle,
  type History,
  type Rect,
} from "./model";

const design = (n: number): NowPlayingDesign => ({ canvas: { w: 80 + n, h: 100 }, accent: "cover", accent2: "#ff8b5e", font: "Inter", elements: [] });

describe("history", () => {
  it("keeps 61 undo steps of 62 recorded changes, oldest dropped, and walks back and forth", () => {
    let h: History = EMPTY_HISTORY;
    let current = design(0);
    for (let n = 1; n <= 62; n++) {
      h = recorded(h, current);
      current = design(n);
    }
    expect(h.undo).toHaveLength(61);
    expect(h.undo[0].canvas.w).toBe(81);
    expect(h.undo[60].canvas.w).toBe(141);

    const back = undone(h, current)!;
    expect(back.design.canvas.w).toBe(141);
    expect(back.history.redo.map((d) => d.canvas.w)).toEqual([142]);
    const again = undone(back.history, back.design)!;
    expect(again.history.redo.map((d) => d.canvas.w)).toEqual([141, 142]);
    const forth = redone(again.history, again.design)!;
    expect(forth.design.canvas.w).toBe(141);
    expect(forth.history.undo.at(-1)!.canvas.w).toBe(140);
    // A new change forgets what could be redone.
    expect(recorded(forth.history, forth.design).redo).toEqual([]);
    expect(undone(EMPTY_HISTORY, current)).toBeNull();
    expect(redone(EMPTY_HISTORY, current)).toBeNull();
  });
});

describe("adding", () => {
  it.each<[string, { w: number; h: number }, NpElementType, number[]]>([
    ["bg", { w: 560, h: 160 }, "bg", [0, 0, 560, 160]],
    ["cover on a short canvas", { w: 460, h: 56 }, "cover", [16, 16, 24, 24]],
    ["cover", { w: 640, h: 200 }, "cover", [16, 16, 120, 120]],
    ["wave", { w: 555, h: 161 }, "wave", [167, 89, 333, 36]],
    ["timeline", { w: 900, h: 48 }, "timeline", [270, 18, 585, 10]],
    ["ring", { w: 300, h: 400 }, "ring", [16, 16, 140, 140]],
    ["image", { w: 300, h: 400 }, "image", [204, 12, 80, 40]],
    ["shape", { w: 555, h: 161 }, "shape", [167, 81, 160, 2]],
    ["title", { w: 555, h: 161 }, "title", [167, 64, 333, 26]],
  ])("%s", (_name, canvas, type, box) => {
    expect(addBox(type, canvas)).toEqual(box);
  });

  it("puts a background at the bottom and anything else on top, each a valid design", () => {
    const start: NowPlayingDesign = { ...design(480), elements: [makeElement("cover", [0, 0, 10, 10])] };
    const withBg = withNewElement(start, "bg");
    expect(withBg.design.elements.map((e) => e.type)).toEqual(["bg", "cover"]);
    const withTitle = withNewElement(withBg.design, "title");
    expect(withTitle.design.elements.map((e) => e.type)).toEqual(["bg", "cover", "title"]);
    expect(withTitle.element).toBe(withTitle.design.elements[2]);
    // On the smallest canvas the cover's box would have no size; it still passes the schema.
    const tiny = withNewElement({ ...design(0), canvas: { w: 80, h: 20 } }, "cover").design;
    expect(nowPlayingDesignSchema.safeParse(tiny).success).toBe(true);
  });

  it("duplicates just above the original, moved by 12, with its own id and properties", () => {
    const a = makeElement("title", [10, 20, 100, 30], { prefix: "Nu: " });
    const b = makeElement("artist", [0, 0, 10, 10]);
    const r = withDuplicate({ ...design(0), elements: [a, b] }, a.id)!;
    const copy = r.design.elements[1];
    expect(r.design.elements.map((e) => e.id)).toEqual([a.id, copy.id, b.id]);
    expect(copy).toMatchObject({ type: "title", x: 22, y: 32, w: 100, h: 30, p: { prefix: "Nu: " } });
    expect(copy.id).not.toBe(a.id);
    copy.p.prefix = "x";
    expect(a.p.prefix).toBe("Nu: ");
  });

  it("stacks by swapping with a neighbour, and not past the ends", () => {
    const [a, b] = [makeElement("bg", [0, 0, 1, 1]), makeElement("title", [0, 0, 1, 1])];
    const d = { ...design(0), elements: [a, b] };
    expect(withStacked(d, a.id, 1)!.elements).toEqual([b, a]);
    expect(withStacked(d, a.id, -1)).toBeNull();
    expect(withStacked(d, b.id, 1)).toBeNull();
  });
});

describe("snapping", () => {
  // A 400-wide canvas: lines 0, 200, 400; one other element at 100..160 (middle 130).
  const lines = [0, 200, 400, 100, 130, 160];
  it.each<[string, number, number, boolean, number, number | null]>([
    ["start on the canvas start", 3, 50, true, 0, 0],
    ["middle on the canvas middle", 172, 50, true, 175, 200],
    ["end on the canvas end", 347, 50, true, 350, 400],
    ["start on the other's end", 156, 10, true, 160, 160],
    // The start is tried before the middle: 98 is 2 from 100 while its middle lies 3 from 130.
    ["start wins over middle", 98, 60, true, 100, 100],
    ["candidates in order: the canvas middle before the other's start", 196, 50, true, 200, 200],
    ["far from any line: an even number", 41.3, 50, true, 42, null],
    ["exactly at the threshold", 205, 10, true, 200, 200],
    ["without snapping: whole numbers, no guide", 3.4, 50, false, 3, null],
  ])("%s", (_name, pos, size, snapping, expected, guide) => {
    expect(snapAxis(pos, size, lines, 5, snapping)).toEqual({ pos: expected, guide });
  });

  it("takes the canvas lines first, then the other elements' but not backgrounds'", () => {
    const bg = makeElement("bg", [0, 0, 400, 100]);
    const me = makeElement("title", [5, 5, 10, 10]);
    const other = makeElement("cover", [100, 10, 60, 20]);
    const d = { ...design(0), canvas: { w: 400, h: 100 }, elements: [bg, me, other] };
    expect(snapLines(d, me.id, "x")).toEqual(lines);
    expect(snapLines(d, me.id, "y")).toEqual([0, 50, 100, 10, 20, 30]);
  });
});

describe("resizing", () => {
  const start: Rect = { x: 100, y: 50, w: 200, h: 100 };
  it.each<[Handle, number, number, boolean, Rect]>([
    ["e", 31, 99, false, { x: 100, y: 50, w: 231, h: 100 }],
    ["w", 31, 0, false, { x: 131, y: 50, w: 169, h: 100 }],
    ["s", 5, 21, false, { x: 100, y: 50, w: 200, h: 121 }],
    ["n", 5, 21, false, { x: 100, y: 71, w: 200, h: 79 }],
    ["se", 10, 10, false, { x: 100, y: 50, w: 210, h: 110 }],
    ["nw", -10, -10, false, { x: 90, y: 40, w: 210, h: 110 }],
    ["ne", 10, -10, false, { x: 100, y: 40, w: 210, h: 110 }],
    ["sw", 10, 10, false, { x: 110, y: 50, w: 190, h: 110 }],
    // Shift: the height follows the width at 2:1; top and bottom handles let the width follow.
    ["e", 100, 0, true, { x: 100, y: 50, w: 300, h: 150 }],
    ["se", 100, -40, true, { x: 100, y: 50, w: 300, h: 150 }],
    ["nw", 40, 0, true, { x: 140, y: 70, w: 160, h: 80 }],
    ["s", 0, 50, true, { x: 100, y: 50, w: 300, h: 150 }],
    ["n", 0, 50, true, { x: 100, y: 100, w: 100, h: 50 }],
    // Never smaller than 4 × 2, the opposite edge staying put.
    ["w", 500, 0, false, { x: 296, y: 50, w: 4, h: 100 }],
    ["n", 0, 500, false, { x: 100, y: 148, w: 200, h: 2 }],
  ])("%s by %d, %d, shift %s", (handle, dx, dy, shift, box) => {
    expect(resized(start, handle, dx, dy, shift, false)).toEqual(box);
  });

  it("keeps a box within what the design schema takes", () => {
    expect(keptInBounds({ x: 5000, y: -2500, w: 4100, h: 0.5 })).toEqual({ x: 4000, y: -2000, w: 4000, h: 1 });
  });

  it("rounds to even sides with snapping", () => {
    expect(resized(start, "se", 31.4, 20.6, false, true)).toEqual({ x: 100, y: 50, w: 232, h: 120 });
    expect(resized(start, "w", 29, 0, false, true)).toEqual({ x: 128, y: 50, w: 172, h: 100 });
  });
});

it.each<[string, number | null]>([
  ["5000", 3840],
  ["12", 80],
  [" 640.6 ", 641],
  ["640,4", 640],
  ["abc", null],
  ["", null],
  ["Infinity", null],
])("typed canvas width %j", (text, expected) => {
  expect(typedNumber(text, 80, 3840)).toBe(expected);
});

it("shows fields by the element's properties", () => {
  expect(fieldVisible("title", "cc", { color: "custom" })).toBe(true);
  expect(fieldVisible("title", "cc", { color: "accent" })).toBe(false);
  expect(fieldVisible("wave", "c2", { color: "grad" })).toBe(false);
  expect(fieldVisible("bg", "c2", { fill: "grad" })).toBe(true);
  expect(fieldVisible("bg", "c1", { fill: "cover" })).toBe(false);
  expect(fieldVisible("bg", "angle", { fill: "covercol" })).toBe(true);
  expect(fieldVisible("cover", "radius", { shape: "round" })).toBe(false);
  expect(fieldVisible("timeline", "segments", { style: "dots" })).toBe(true);
  expect(fieldVisible("timeline", "radius", { style: "seg" })).toBe(false);
  expect(fieldVisible("wave", "gap", { style: "circle" })).toBe(false);
  expect(fieldVisible("wave", "dir", { style: "mirror" })).toBe(false);
  expect(fieldVisible("wave", "dir", { style: "bars" })).toBe(true);
});

it.each([
  ["https://cdn.example/logo.png", "https://cdn.example/logo.png"],
  ["http://127.0.0.1:9/a.png", "http://127.0.0.1:9/a.png"],
  ["/media/abc/logo.png", "https://api.example/media/abc/logo.png"],
  ["media/abc/logo.png", "https://api.example/media/abc/logo.png"],
])("an uploaded asset's URL %s", (url, shown) => {
  localStorage.setItem(API_URL_KEY, "https://api.example/");
  try {
    expect(assetUrl(url)).toBe(shown);
  } finally {
    localStorage.removeItem(API_URL_KEY);
  }
});
