// The built-in now-playing designs. Each build makes new element ids, so a design taken from a
// template never shares ids with another copy of it.
import { makeElement, type Box, type NowPlayingDesign, type NpElementType, type NpProps } from "./now-playing-design";

export type NpDesignTemplate = { id: string; name: string; build: () => NowPlayingDesign };

type Part = [type: NpElementType, box?: Box | null, props?: NpProps];
type Colours = { accent?: string; accent2?: string };

function template(id: string, name: string, w: number, h: number, parts: Part[], colours: Colours = {}): NpDesignTemplate {
  return {
    id,
    name,
    build: () => ({
      canvas: { w, h },
      accent: colours.accent ?? "cover",
      accent2: colours.accent2 ?? "#ff8b5e",
      font: "Inter",
      // A background without a box of its own covers the whole canvas.
      elements: parts.map(([type, box, props]) => makeElement(type, box ?? [0, 0, w, h], props)),
    }),
  };
}

export const npDesignTemplates: NpDesignTemplate[] = [
  template("studio", "Studio", 560, 160, [
    ["bg", [0, 0, 560, 160]],
    ["cover", [16, 16, 128, 128]],
    ["source", [164, 20, 200, 16]],
    ["requester", [360, 20, 180, 16], { align: "right" }],
    ["title", [164, 40, 380, 32], { size: 24 }],
    ["artist", [164, 74, 380, 22]],
    ["timeline", [164, 112, 380, 10], { thick: 5 }],
    ["times", [164, 126, 380, 16], { size: 11 }],
  ]),
  template("wave", "Soundwave", 640, 200, [
    ["bg", [0, 0, 640, 200], { fill: "cover", opacity: 80 }],
    ["cover", [20, 20, 160, 160]],
    ["source", [204, 26, 220, 16]],
    ["requester", [420, 26, 200, 16], { align: "right" }],
    ["title", [204, 46, 416, 36], { size: 26 }],
    ["artist", [204, 86, 416, 22], { size: 16 }],
    ["wave", [204, 114, 416, 40], { style: "mirror", color: "grad" }],
    ["timeline", [204, 162, 416, 12], { style: "seg", thick: 4 }],
    ["times", [204, 178, 416, 14]],
  ]),
  template("reversed", "Omgekeerd", 560, 160, [
    ["bg"],
    ["cover", [416, 16, 128, 128]],
    ["source", [16, 20, 380, 16], { align: "right" }],
    ["title", [16, 40, 380, 32], { size: 24, align: "right" }],
    ["artist", [16, 74, 380, 22], { align: "right" }],
    ["timeline", [16, 112, 380, 10], { thick: 5, dir: "rtl" }],
    ["times", [16, 126, 380, 16], { size: 11 }],
  ]),
  template("compact", "Compact", 460, 56, [
    ["bg", null, { radius: 14 }],
    ["cover", [10, 8, 40, 40], { radius: 8 }],
    ["title", [62, 9, 300, 20], { size: 15 }],
    ["artist", [62, 29, 300, 18], { size: 12 }],
    ["source", [360, 20, 88, 16], { align: "right", eq: true }],
  ]),
  template("vertical", "Verticaal", 300, 400, [
    ["bg"],
    ["cover", [50, 22, 200, 200], { shadow: "glow" }],
    ["source", [20, 238, 260, 16], { align: "center" }],
    ["title", [20, 258, 260, 30], { size: 22, align: "center" }],
    ["artist", [20, 290, 260, 22], { align: "center" }],
    ["timeline", [30, 336, 240, 10], { thick: 5 }],
    ["times", [30, 352, 240, 16], { size: 11 }],
  ]),
  template("banner", "Banner", 900, 48, [
    ["bg", null, { radius: 0, bw: 0 }],
    ["shape", [0, 45, 900, 3], { fill: "#2f8fff", radius: 0 }],
    ["cover", [12, 7, 34, 34], { radius: 6 }],
    ["text", [58, 12, 620, 24], { tpl: "{title} · {artist}", color: "white", size: 16, overflow: "scroll" }],
    ["times", [700, 14, 188, 20], { layout: "right", size: 13 }],
  ]),
  template("ring", "Ring", 280, 330, [
    ["bg"],
    ["ring", [50, 18, 180, 180], { thick: 5 }],
    ["cover", [66, 34, 148, 148], { shape: "round" }],
    ["source", [20, 214, 240, 16], { align: "center" }],
    ["title", [20, 234, 240, 28], { size: 20, align: "center" }],
    ["artist", [20, 266, 240, 22], { align: "center" }],
  ]),
  template("ticker", "Ticker", 520, 44, [
    ["bg", null, { radius: 99 }],
    ["cover", [6, 6, 32, 32], { shape: "round" }],
    ["text", [48, 11, 456, 22], { tpl: "{title} — {artist}", color: "white", size: 15, overflow: "scroll" }],
  ]),
  template(
    "vinyl",
    "Vinyl",
    560,
    160,
    [
      ["bg", null, { fill: "grad", c1: "#14110c", c2: "#2a2112" }],
      ["cover", [16, 16, 128, 128], { shape: "vinyl", spin: "slow", shadow: "none" }],
      ["source", [164, 20, 380, 16]],
      ["title", [164, 40, 380, 32], { size: 24, font: "Georgia" }],
      ["artist", [164, 74, 380, 22]],
      ["timeline", [164, 112, 380, 10], { style: "dots", segments: 30, thick: 5 }],
      ["times", [164, 126, 380, 16], { size: 11 }],
    ],
    { accent: "#d7a83f" },
  ),
  template("minimal", "Minimaal", 480, 90, [
    ["text", [0, 4, 480, 14], { tpl: "NOW PLAYING", size: 11, weight: 800, ls: 2, color: "accent", tshadow: true }],
    ["title", [0, 22, 480, 32], { size: 26, tshadow: true }],
    ["artist", [0, 58, 480, 22], { size: 16, tshadow: true, color: "white" }],
  ]),
  template(
    "neon",
    "Neon",
    560,
    120,
    [
      ["bg", null, { c1: "#07040f", opacity: 90, bc: "#ff5fa8", bw: 1, shadow: "glow" }],
      ["cover", [14, 14, 92, 92], { shadow: "glow", radius: 10 }],
      ["title", [124, 18, 420, 30], { size: 22, color: "grad" }],
      ["artist", [124, 50, 420, 20], { color: "custom", cc: "#f5d0ff" }],
      ["wave", [124, 76, 420, 30], { style: "bars", count: 56, color: "grad", glow: true, cc: "#ff5fa8", c2: "#7c5cff" }],
    ],
    { accent: "#ff5fa8", accent2: "#7c5cff" },
  ),
  template("glass", "Glas", 560, 150, [
    ["bg", null, { c1: "#ffffff", opacity: 10, blur: 16, bc: "#ffffff30", radius: 22 }],
    ["cover", [16, 16, 118, 118], { radius: 16 }],
    ["title", [152, 24, 390, 30], { size: 22 }],
    ["artist", [152, 56, 390, 22]],
    ["wave", [152, 86, 390, 22], { style: "line", color: "cover", glow: false }],
    ["timeline", [152, 118, 390, 8], { thick: 4, knob: "none", empty: "#ffffff30" }],
  ]),
  template(
    "aurora",
    "Aurora",
    600,
    170,
    [
      ["bg", null, { fill: "covercol", angle: 120, opacity: 70, radius: 24 }],
      ["cover", [20, 20, 130, 130], { radius: 18, reflect: false, shadow: "glow" }],
      ["source", [172, 26, 260, 16]],
      ["title", [172, 46, 410, 34], { size: 26 }],
      ["artist", [172, 82, 410, 22]],
      ["wave", [172, 112, 410, 26], { style: "fill", color: "grad", glow: false }],
      ["times", [172, 142, 410, 16], { layout: "left", format: "remain" }],
    ],
    { accent: "#2dd4bf", accent2: "#a87bff" },
  ),
];
