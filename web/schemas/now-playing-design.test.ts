// @vitest-environment node
import { describe, expect, it } from "vitest";
import { makeElement, newElementId, npDefaultProps, npElementTypes, nowPlayingDesignSchema, type NpProps } from "./now-playing-design";
import { npDesignTemplates } from "./now-playing-templates";

// The catalogue as the product describes it, parsed below, so a slip in the code's copy shows.
const DEFAULTS_TEXT =
  'text base (used by title, artist, album, source, requester, next, text): `font` empty, `size` 16, `weight` 600, `color` "white", `cc` "#ffffff", `align` "left", `ls` 0, `upper` false, `italic` false, `tshadow` false, `overflow` "ellipsis", `prefix` empty; title: base with size 24, weight 800, overflow "scroll"; artist: size 15, weight 500, color "custom", cc "#c9cdd6"; album: size 13, weight 400, color "custom", cc "#8b93a7"; source: size 11, weight 800, color "accent", ls 1.5, upper true, `eq` true, `pill` false; requester: size 12, weight 500, color "custom", cc "#8b93a7", prefix "aangevraagd door "; next: size 12, weight 500, color "custom", cc "#8b93a7", prefix "Hierna: "; text: size 14, color "accent", `tpl` "♪ {title} — {artist}"; bg: `fill` "solid", `c1` "#0a0d16", `c2` "#1b2a6b", `angle` 135, `opacity` 85, `blur` 0, `radius` 18, `bw` 1, `bc` "#ffffff14", `shadow` "soft", `coverBlur` 30; cover: `shape` "square", `radius` 12, `bw` 0, `bc` "#ffffff", `shadow` "soft", `spin` "off", `reflect` false, `fallback` "note"; timeline: `style` "line", `thick` 6, `radius` 99, `color` "accent", `cc` "#2f8fff", `empty` "#ffffff22", `knob` "round", `knobSize` 12, `glow` false, `dir` "ltr", `segments` 24; times: `format` "both", `layout` "split", `font` empty, `size` 12, `color` "custom", `cc` "#a1a1aa", `weight` 500; wave: `source` "obs", `style` "bars", `count` 48, `gap` 3, `radius` 3, `sens` 70, `smooth` 60, `minh` 8, `freq` "full", `color` "accent", `cc` "#2f8fff", `c2` "#ff8b5e", `glow` true, `dir` "up", `silence` "flat"; ring: `thick` 6, `color` "accent", `cc` "#2f8fff", `empty` "#ffffff22", `cap` "round"; image: `url` empty, `fit` "contain", `radius` 0; shape: `kind` "rect", `fill` "#ffffff14", `radius` 6, `bw` 0, `bc` "#ffffff"';

const TEMPLATES_TEXT =
  'studio "Studio" 560 × 160: bg [0,0,560,160], cover [16,16,128,128], source [164,20,200,16], requester [360,20,180,16] {align right}, title [164,40,380,32] {size 24}, artist [164,74,380,22], timeline [164,112,380,10] {thick 5}, times [164,126,380,16] {size 11}; wave "Soundwave" 640 × 200: bg [0,0,640,200] {fill cover, opacity 80}, cover [20,20,160,160], source [204,26,220,16], requester [420,26,200,16] {align right}, title [204,46,416,36] {size 26}, artist [204,86,416,22] {size 16}, wave [204,114,416,40] {style mirror, color grad}, timeline [204,162,416,12] {style seg, thick 4}, times [204,178,416,14]; reversed "Omgekeerd" 560 × 160: bg, cover [416,16,128,128], source [16,20,380,16] {align right}, title [16,40,380,32] {size 24, align right}, artist [16,74,380,22] {align right}, timeline [16,112,380,10] {thick 5, dir rtl}, times [16,126,380,16] {size 11}; compact "Compact" 460 × 56: bg {radius 14}, cover [10,8,40,40] {radius 8}, title [62,9,300,20] {size 15}, artist [62,29,300,18] {size 12}, source [360,20,88,16] {align right, eq true}; vertical "Verticaal" 300 × 400: bg, cover [50,22,200,200] {shadow glow}, source [20,238,260,16] {align center}, title [20,258,260,30] {size 22, align center}, artist [20,290,260,22] {align center}, timeline [30,336,240,10] {thick 5}, times [30,352,240,16] {size 11}; banner "Banner" 900 × 48: bg {radius 0, bw 0}, shape [0,45,900,3] {fill #2f8fff, radius 0}, cover [12,7,34,34] {radius 6}, text [58,12,620,24] {tpl "{title} · {artist}", color white, size 16, overflow scroll}, times [700,14,188,20] {layout right, size 13}; ring "Ring" 280 × 330: bg, ring [50,18,180,180] {thick 5}, cover [66,34,148,148] {shape round}, source [20,214,240,16] {align center}, title [20,234,240,28] {size 20, align center}, artist [20,266,240,22] {align center}; ticker "Ticker" 520 × 44: bg {radius 99}, cover [6,6,32,32] {shape round}, text [48,11,456,22] {tpl "{title} — {artist}", color white, size 15, overflow scroll}; vinyl "Vinyl" 560 × 160, accent #d7a83f: bg {fill grad, c1 #14110c, c2 #2a2112}, cover [16,16,128,128] {shape vinyl, spin slow, shadow none}, source [164,20,380,16], title [164,40,380,32] {size 24, font Georgia}, artist [164,74,380,22], timeline [164,112,380,10] {style dots, segments 30, thick 5}, times [164,126,380,16] {size 11}; minimal "Minimaal" 480 × 90: text [0,4,480,14] {tpl "NOW PLAYING", size 11, weight 800, ls 2, color accent, tshadow true}, title [0,22,480,32] {size 26, tshadow true}, artist [0,58,480,22] {size 16, tshadow true, color white}; neon "Neon" 560 × 120, accent #ff5fa8, accent2 #7c5cff: bg {c1 #07040f, opacity 90, bc #ff5fa8, bw 1, shadow glow}, cover [14,14,92,92] {shadow glow, radius 10}, title [124,18,420,30] {size 22, color grad}, artist [124,50,420,20] {color custom, cc #f5d0ff}, wave [124,76,420,30] {style bars, count 56, color grad, glow true, cc #ff5fa8, c2 #7c5cff}; glass "Glas" 560 × 150: bg {c1 #ffffff, opacity 10, blur 16, bc #ffffff30, radius 22}, cover [16,16,118,118] {radius 16}, title [152,24,390,30] {size 22}, artist [152,56,390,22], wave [152,86,390,22] {style line, color cover, glow false}, timeline [152,118,390,8] {thick 4, knob none, empty #ffffff30}; aurora "Aurora" 600 × 170, accent #2dd4bf, accent2 #a87bff: bg {fill covercol, angle 120, opacity 70, radius 24}, cover [20,20,130,130] {radius 18, reflect false, shadow glow}, source [172,26,260,16], title [172,46,410,34] {size 26}, artist [172,82,410,22], wave [172,112,410,26] {style fill, color grad, glow false}, times [172,142,410,16] {layout left, format remain}';

/** Splits on `sep` outside quotes, brackets, braces and parentheses. */
function splitTop(text: string, sep: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quoted = false;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    else if (!quoted && "[{(".includes(c)) depth++;
    else if (!quoted && "]})".includes(c)) depth--;
    else if (!quoted && depth === 0 && c === sep) {
      parts.push(text.slice(start, i).trim());
      start = i + 1;
    }
  }
  parts.push(text.slice(start).trim());
  return parts;
}

function value(raw: string): string | number | boolean {
  if (raw === "empty") return "";
  if (raw === "true" || raw === "false") return raw === "true";
  if (/^-?\d+(\.\d+)?$/.test(raw)) return Number(raw);
  return raw.startsWith('"') ? raw.slice(1, -1) : raw;
}

function props(list: string): NpProps {
  return Object.fromEntries(
    splitTop(list.replace(/`/g, ""), ",").filter(Boolean).map((item) => {
      const [, key, raw] = /^(\w+) (.*)$/.exec(item)!;
      return [key, value(raw)];
    }),
  );
}

describe("makeElement", () => {
  const listed: Record<string, NpProps> = {};
  for (const entry of splitTop(DEFAULTS_TEXT, ";")) {
    const [, head, body] = /^(\w+)[^:]*: (?:base with )?(.*)$/.exec(entry)!;
    listed[entry.startsWith("text base") ? "base" : head] = props(body);
  }
  const textTypes = ["title", "artist", "album", "source", "requester", "next", "text"];

  it.each(npElementTypes)("gives %s its listed default properties", (type) => {
    const expected = textTypes.includes(type) ? { ...listed.base, ...listed[type] } : listed[type];
    const element = makeElement(type, [1, 2, 3, 4]);
    expect(element.p).toEqual(expected);
    expect(element).toMatchObject({ type, x: 1, y: 2, w: 3, h: 4, rot: 0, opacity: 100, hidden: false, locked: false });
    expect(element).toMatchObject({ animIn: "fade", animChange: "fade", when: type === "requester" ? "request" : "always" });
    expect(nowPlayingDesignSchema.safeParse({ canvas: { w: 80, h: 20 }, elements: [element] }).success).toBe(true);
  });

  it("lays props over the defaults and extra over the fields, without touching the catalogue", () => {
    const element = makeElement("title", [0, 0, 10, 10], { size: 30, custom: "x" }, { when: "playing", name: "Kop" });
    expect(element.p).toMatchObject({ size: 30, weight: 800, custom: "x" });
    expect(element).toMatchObject({ when: "playing", name: "Kop" });
    expect(npDefaultProps.title.size).toBe(24);
    expect(makeElement("title", [0, 0, 1, 1]).p).not.toBe(makeElement("title", [0, 0, 1, 1]).p);
  });

  it("makes ids that differ within one millisecond", () => {
    const ids = Array.from({ length: 500 }, newElementId);
    expect(new Set(ids).size).toBe(500);
    expect(ids[0]).toMatch(/^e[0-9a-z]+$/);
    expect(ids[0].length).toBeLessThanOrEqual(40);
  });
});

describe("npDesignTemplates", () => {
  const listed = splitTop(TEMPLATES_TEXT, ";").map((entry) => {
    const colon = entry.indexOf(":");
    const [, id, name, w, h, rest] = /^(\w+) "([^"]+)" (\d+) × (\d+)(.*)$/.exec(entry.slice(0, colon))!;
    const colours = props(rest.replace(/^, /, ""));
    const elements = splitTop(entry.slice(colon + 1), ",").map((item) => {
      const [, type, box, overrides] = /^(\w+)(?: \[([^\]]+)\])?(?: \{(.*)\})?$/.exec(item)!;
      return { type, box: box ? box.split(",").map(Number) : [0, 0, Number(w), Number(h)], overrides: props(overrides ?? "") };
    });
    return { id, name, w: Number(w), h: Number(h), colours, elements };
  });

  it("holds the thirteen designs in order", () => {
    expect(npDesignTemplates.map((t) => [t.id, t.name])).toEqual(listed.map((t) => [t.id, t.name]));
  });

  it.each(listed)("$id builds a valid design with the listed boxes and overrides", (t) => {
    const design = npDesignTemplates.find((x) => x.id === t.id)!.build();
    expect(nowPlayingDesignSchema.parse(design)).toEqual(design);
    expect(design).toMatchObject({
      canvas: { w: t.w, h: t.h },
      accent: t.colours.accent ?? "cover",
      accent2: t.colours.accent2 ?? "#ff8b5e",
      font: "Inter",
    });
    expect(design.elements.map((e) => [e.type, [e.x, e.y, e.w, e.h], e.p])).toEqual(
      t.elements.map((e) => [e.type, e.box, { ...npDefaultProps[e.type as keyof typeof npDefaultProps], ...e.overrides }]),
    );
  });

  it("builds fresh ids every time", () => {
    const [a, b] = [npDesignTemplates[0].build(), npDesignTemplates[0].build()];
    expect(a.elements.map((e) => e.id)).not.toEqual(b.elements.map((e) => e.id));
  });
});

describe("nowPlayingDesignSchema", () => {
  const element = { id: "a", type: "title", x: 0, y: 0, w: 10, h: 10 };
  const design = (over: Record<string, unknown> = {}, el: Record<string, unknown> = {}) => ({
    canvas: { w: 560, h: 160 },
    elements: [{ ...element, ...el }],
    ...over,
  });

  it("fills the defaults of the design and of each element", () => {
    expect(nowPlayingDesignSchema.parse(design())).toEqual({
      canvas: { w: 560, h: 160 },
      accent: "cover",
      accent2: "#ff8b5e",
      font: "Inter",
      elements: [{ ...element, rot: 0, opacity: 100, hidden: false, locked: false, animIn: "fade", animChange: "fade", when: "always", p: {} }],
    });
  });

  it("accepts the limits", () => {
    const edges = [
      design({ canvas: { w: 80, h: 20 } }, { x: -2000, y: 4000, w: 1, h: 4000, rot: -360, opacity: 0 }),
      design({ canvas: { w: 3840, h: 2160 }, accent: "x".repeat(20), font: "f".repeat(60) }, { id: "i".repeat(40), name: "n".repeat(60) }),
      design({}, { p: { ["k".repeat(40)]: "v".repeat(2000), n: -1.5, b: false } }),
      design({ elements: Array.from({ length: 60 }, (_, i) => ({ ...element, id: `e${i}` })) }),
    ];
    for (const d of edges) expect(nowPlayingDesignSchema.safeParse(d).success).toBe(true);
  });

  it.each([
    ["61 elements", design({ elements: Array.from({ length: 61 }, (_, i) => ({ ...element, id: `e${i}` })) })],
    ["a canvas width of 79", design({ canvas: { w: 79, h: 160 } })],
    ["a fractional canvas height", design({ canvas: { w: 560, h: 160.5 } })],
    ["a canvas height of 2161", design({ canvas: { w: 560, h: 2161 } })],
    ["an accent of 21 characters", design({ accent: "x".repeat(21) })],
    ["an unknown type", design({}, { type: "video" })],
    ["an empty id", design({}, { id: "" })],
    ["an id of 41 characters", design({}, { id: "i".repeat(41) })],
    ["an infinite x", design({}, { x: Infinity })],
    ["x below -2000", design({}, { x: -2001 })],
    ["a width of 0", design({}, { w: 0 })],
    ["a rotation of 361", design({}, { rot: 361 })],
    ["an opacity of 101", design({}, { opacity: 101 })],
    ["an animation name of 21 characters", design({}, { animIn: "a".repeat(21) })],
    ["a property key of 41 characters", design({}, { p: { ["k".repeat(41)]: 1 } })],
    ["a property text of 2001 characters", design({}, { p: { t: "v".repeat(2001) } })],
    ["a property that is an object", design({}, { p: { t: { nested: 1 } } })],
    ["a property that is not a finite number", design({}, { p: { t: NaN } })],
  ])("refuses the whole design for %s", (_name, d) => {
    expect(nowPlayingDesignSchema.safeParse(d).success).toBe(false);
  });
});
