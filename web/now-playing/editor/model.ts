// The design editor's rules, apart from React: the undo history, where new elements go, snapping,
// resizing and the limits of typed numbers.
import {
  makeElement,
  newElementId,
  type Box,
  type NowPlayingDesign,
  type NowPlayingElement,
  type NpElementType,
} from "../../schemas/now-playing-design";

export const MAX_UNDO = 61;
export const SNAP_SCREEN_PX = 5;
export const MAX_SCALE = 1.6;
/** The canvas area's padding, left and right together. */
export const AREA_PADDING = 48;

export type History = { undo: NowPlayingDesign[]; redo: NowPlayingDesign[] };
export const EMPTY_HISTORY: History = { undo: [], redo: [] };

/** The history after `current` is left by a recorded change. */
export const recorded = (h: History, current: NowPlayingDesign): History => ({
  undo: [...h.undo.slice(-(MAX_UNDO - 1)), current],
  redo: [],
});

/** The design undo hands on and the history after it; null with nothing to undo. */
export function undone(h: History, current: NowPlayingDesign): { design: NowPlayingDesign; history: History } | null {
  const design = h.undo[h.undo.length - 1];
  if (!design) return null;
  return { design, history: { undo: h.undo.slice(0, -1), redo: [current, ...h.redo] } };
}

export function redone(h: History, current: NowPlayingDesign): { design: NowPlayingDesign; history: History } | null {
  const [design, ...rest] = h.redo;
  if (!design) return null;
  return { design, history: { undo: [...h.undo, current].slice(-MAX_UNDO), redo: rest } };
}

export const editorScale = (areaWidth: number, canvasWidth: number) => Math.min(MAX_SCALE, (areaWidth - AREA_PADDING) / canvasWidth);

/** The box a new element of `type` gets on a canvas of w × h. */
export function addBox(type: NpElementType, { w: W, h: H }: NowPlayingDesign["canvas"]): Box {
  const r = Math.round;
  switch (type) {
    case "bg":
      return [0, 0, W, H];
    case "cover": {
      const s = Math.min(120, H - 32);
      return [16, 16, s, s];
    }
    case "wave":
      return [r(0.3 * W), r(0.55 * H), r(0.6 * W), 36];
    case "timeline":
      return [r(0.3 * W), H - 30, r(0.65 * W), 10];
    case "ring": {
      const s = Math.min(140, H - 32);
      return [16, 16, s, s];
    }
    case "image":
      return [W - 96, 12, 80, 40];
    case "shape":
      return [r(0.3 * W), r(H / 2), 160, 2];
    default:
      return [r(0.3 * W), r(0.4 * H), r(0.6 * W), 26];
  }
}

/** The design with a new element of `type`: a background at the bottom, anything else on top. */
export function withNewElement(design: NowPlayingDesign, type: NpElementType): { design: NowPlayingDesign; element: NowPlayingElement } {
  // A canvas too small for the box still gets an element the schema takes.
  const [x, y, w, h] = addBox(type, design.canvas);
  const element = makeElement(type, [x, y, Math.max(1, w), Math.max(1, h)]);
  const elements = type === "bg" ? [element, ...design.elements] : [...design.elements, element];
  return { design: { ...design, elements }, element };
}

export function withDuplicate(design: NowPlayingDesign, id: string): { design: NowPlayingDesign; element: NowPlayingElement } | null {
  const i = design.elements.findIndex((e) => e.id === id);
  if (i < 0) return null;
  const source = design.elements[i];
  const element: NowPlayingElement = { ...structuredClone(source), id: newElementId(), x: source.x + 12, y: source.y + 12 };
  const elements = [...design.elements];
  elements.splice(i + 1, 0, element);
  return { design: { ...design, elements }, element };
}

/** Swaps the element with its upper (+1) or lower (-1) neighbour; null at the end of the stack. */
export function withStacked(design: NowPlayingDesign, id: string, dir: 1 | -1): NowPlayingDesign | null {
  const i = design.elements.findIndex((e) => e.id === id);
  const j = i + dir;
  if (i < 0 || j < 0 || j >= design.elements.length) return null;
  const elements = [...design.elements];
  [elements[i], elements[j]] = [elements[j], elements[i]];
  return { ...design, elements };
}

const within = (v: number, min: number, max: number) => Math.min(max, Math.max(min, v));

/** A box kept within what a design may hold, however far it was dragged or moved. */
export const keptInBounds = <T extends Rect>(box: T): T => ({
  ...box,
  x: within(box.x, -2000, 4000),
  y: within(box.y, -2000, 4000),
  w: within(box.w, 1, 4000),
  h: within(box.h, 1, 4000),
});

export function withElement(design: NowPlayingDesign, id: string, change: (el: NowPlayingElement) => NowPlayingElement): NowPlayingDesign {
  return { ...design, elements: design.elements.map((e) => (e.id === id ? change(e) : e)) };
}

const even = (v: number) => Math.round(v / 2) * 2;

export type Snapped = { pos: number; guide: number | null };

/**
 * Where an element starting at `pos` with length `size` lands on one axis. `lines` are the
 * candidates in order (canvas start, middle, end, then those of the other elements); the element's
 * start, middle and end are tried in that order and the first within `threshold` wins.
 */
export function snapAxis(pos: number, size: number, lines: readonly number[], threshold: number, snapping: boolean): Snapped {
  if (snapping) {
    for (const offset of [0, size / 2, size]) {
      for (const line of lines) {
        if (Math.abs(pos + offset - line) <= threshold) return { pos: line - offset, guide: line };
      }
    }
  }
  return { pos: snapping ? even(pos) : Math.round(pos), guide: null };
}

/** The candidate lines of one axis for moving `id`: the canvas's, then every other element's but backgrounds'. */
export function snapLines(design: NowPlayingDesign, id: string, axis: "x" | "y"): number[] {
  const length = axis === "x" ? design.canvas.w : design.canvas.h;
  const lines = [0, length / 2, length];
  for (const e of design.elements) {
    if (e.id === id || e.type === "bg") continue;
    const start = axis === "x" ? e.x : e.y;
    const size = axis === "x" ? e.w : e.h;
    lines.push(start, start + size / 2, start + size);
  }
  return lines;
}

export type Handle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";
export const HANDLES: readonly Handle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];

export type Rect = { x: number; y: number; w: number; h: number };

/**
 * The box after dragging `handle` by dx, dy canvas units from `start`. The opposite edge stays; with
 * `keepRatio` the other side follows at the starting ratio (the height follows the width, and for
 * the top and bottom handles, which change no width, the width follows the height).
 */
export function resized(start: Rect, handle: Handle, dx: number, dy: number, keepRatio: boolean, snapping: boolean): Rect {
  const east = handle.includes("e");
  const west = handle.includes("w");
  const south = handle.includes("s");
  const north = handle.includes("n");
  const round = snapping ? even : Math.round;
  let w = east ? start.w + dx : west ? start.w - dx : start.w;
  let h = south ? start.h + dy : north ? start.h - dy : start.h;
  w = Math.max(4, round(w));
  h = Math.max(2, round(h));
  if (keepRatio && start.w > 0 && start.h > 0) {
    if (east || west) h = Math.max(2, round((w * start.h) / start.w));
    else w = Math.max(4, round((h * start.w) / start.h));
  }
  return { x: west ? start.x + start.w - w : start.x, y: north ? start.y + start.h - h : start.y, w, h };
}

/**
 * A typed number within limits, rounded; null when the text is no number, so the field shows its
 * old value again.
 */
export function typedNumber(text: string, min: number, max: number): number | null {
  const trimmed = text.trim().replace(",", ".");
  if (trimmed === "") return null;
  const n = Number(trimmed);
  if (!Number.isFinite(n)) return null;
  return Math.min(max, Math.max(min, Math.round(n)));
}

const HEX_COLOR = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
export const isColorText = (text: string) => HEX_COLOR.test(text.trim());

/** What a colour picker shows of a colour: "#rrggbb", a short form written out. */
export function pickerValue(color: unknown, fallback = "#ffffff"): string {
  if (typeof color !== "string" || !isColorText(color)) return fallback;
  const c = color.trim().toLowerCase();
  if (c.length <= 5) return `#${c[1]}${c[1]}${c[2]}${c[2]}${c[3]}${c[3]}`;
  return c.slice(0, 7);
}

/** A picked "#rrggbb" with the old value's two-digit alpha kept. */
export const pickedColor = (picked: string, old: unknown) => (typeof old === "string" && old.length === 9 && isColorText(old) ? picked + old.slice(7) : picked);

export const boxText = (e: Rect) => `x ${Math.round(e.x)}  y ${Math.round(e.y)}  ·  ${Math.round(e.w)} × ${Math.round(e.h)}`;
