// The now-playing design: a canvas of fixed pixel size with a free layout of elements. Shared by
// the page and the service double, so both refuse the same designs.
import { z } from "zod";

export const MAX_ELEMENTS = 60;

export const npElementTypes = [
  "bg",
  "cover",
  "title",
  "artist",
  "album",
  "source",
  "requester",
  "next",
  "text",
  "timeline",
  "times",
  "wave",
  "ring",
  "image",
  "shape",
] as const;

export type NpElementType = (typeof npElementTypes)[number];

export const npElementLabels: Record<NpElementType, string> = {
  bg: "Achtergrond",
  cover: "Hoes",
  title: "Titel",
  artist: "Artiest",
  album: "Album",
  source: "Bronlabel",
  requester: "Aangevraagd door",
  next: "Volgende nummer",
  text: "Eigen tekst",
  timeline: "Tijdlijn",
  times: "Tijden",
  wave: "Soundwave",
  ring: "Voortgangsring",
  image: "Afbeelding / logo",
  shape: "Vorm",
};

const finite = (min: number, max: number) => z.number().finite().min(min).max(max);

const propValue = z.union([z.string().max(2000), z.number().finite(), z.boolean()]);

export const npElementSchema = z.object({
  id: z.string().min(1).max(40),
  type: z.enum(npElementTypes),
  name: z.string().max(60).optional(),
  x: finite(-2000, 4000),
  y: finite(-2000, 4000),
  w: finite(1, 4000),
  h: finite(1, 4000),
  rot: finite(-360, 360).default(0),
  opacity: finite(0, 100).default(100),
  hidden: z.boolean().default(false),
  locked: z.boolean().default(false),
  animIn: z.string().max(20).default("fade"),
  animChange: z.string().max(20).default("fade"),
  when: z.string().max(20).default("always"),
  p: z.record(z.string().max(40), propValue).default({}),
});

export const nowPlayingDesignSchema = z.object({
  canvas: z.object({
    w: z.number().int().min(80).max(3840),
    h: z.number().int().min(20).max(2160),
  }),
  accent: z.string().max(20).default("cover"),
  accent2: z.string().max(20).default("#ff8b5e"),
  font: z.string().max(60).default("Inter"),
  elements: z.array(npElementSchema).max(MAX_ELEMENTS),
});

export type NowPlayingElement = z.output<typeof npElementSchema>;
export type NowPlayingDesign = z.output<typeof nowPlayingDesignSchema>;
export type NpProps = NowPlayingElement["p"];

let idCounter = 0;

/** A fresh element id: the time in base 36 and a page-wide counter, so ids made in one millisecond differ. */
export function newElementId(): string {
  idCounter = (idCounter + 1) % 1_000_000;
  return `e${Date.now().toString(36)}${idCounter.toString(36)}`;
}

const textBase: NpProps = {
  font: "",
  size: 16,
  weight: 600,
  color: "white",
  cc: "#ffffff",
  align: "left",
  ls: 0,
  upper: false,
  italic: false,
  tshadow: false,
  overflow: "ellipsis",
  prefix: "",
};

/** Every type's own properties before a design overrides them. */
export const npDefaultProps: Record<NpElementType, NpProps> = {
  title: { ...textBase, size: 24, weight: 800, overflow: "scroll" },
  artist: { ...textBase, size: 15, weight: 500, color: "custom", cc: "#c9cdd6" },
  album: { ...textBase, size: 13, weight: 400, color: "custom", cc: "#8b93a7" },
  source: { ...textBase, size: 11, weight: 800, color: "accent", ls: 1.5, upper: true, eq: true, pill: false },
  requester: { ...textBase, size: 12, weight: 500, color: "custom", cc: "#8b93a7", prefix: "aangevraagd door " },
  next: { ...textBase, size: 12, weight: 500, color: "custom", cc: "#8b93a7", prefix: "Hierna: " },
  text: { ...textBase, size: 14, color: "accent", tpl: "♪ {title} — {artist}" },
  bg: {
    fill: "solid",
    c1: "#0a0d16",
    c2: "#1b2a6b",
    angle: 135,
    opacity: 85,
    blur: 0,
    radius: 18,
    bw: 1,
    bc: "#ffffff14",
    shadow: "soft",
    coverBlur: 30,
  },
  cover: { shape: "square", radius: 12, bw: 0, bc: "#ffffff", shadow: "soft", spin: "off", reflect: false, fallback: "note" },
  timeline: {
    style: "line",
    thick: 6,
    radius: 99,
    color: "accent",
    cc: "#2f8fff",
    empty: "#ffffff22",
    knob: "round",
    knobSize: 12,
    glow: false,
    dir: "ltr",
    segments: 24,
  },
  times: { format: "both", layout: "split", font: "", size: 12, color: "custom", cc: "#a1a1aa", weight: 500 },
  wave: {
    source: "obs",
    style: "bars",
    count: 48,
    gap: 3,
    radius: 3,
    sens: 70,
    smooth: 60,
    minh: 8,
    freq: "full",
    color: "accent",
    cc: "#2f8fff",
    c2: "#ff8b5e",
    glow: true,
    dir: "up",
    silence: "flat",
  },
  ring: { thick: 6, color: "accent", cc: "#2f8fff", empty: "#ffffff22", cap: "round" },
  image: { url: "", fit: "contain", radius: 0 },
  shape: { kind: "rect", fill: "#ffffff14", radius: 6, bw: 0, bc: "#ffffff" },
};

export type Box = readonly [x: number, y: number, w: number, h: number];

export function makeElement(
  type: NpElementType,
  [x, y, w, h]: Box,
  props: NpProps = {},
  extra: Partial<Omit<NowPlayingElement, "type" | "p">> = {},
): NowPlayingElement {
  return {
    id: newElementId(),
    type,
    x,
    y,
    w,
    h,
    rot: 0,
    opacity: 100,
    hidden: false,
    locked: false,
    animIn: "fade",
    animChange: "fade",
    when: type === "requester" ? "request" : "always",
    ...extra,
    p: { ...npDefaultProps[type], ...props },
  };
}
