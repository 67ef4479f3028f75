// Settings of the plain overlay widget types. Every field has a default, so `schema.parse({})`
// gives the settings of a new widget; the views fall back to exactly that when stored settings fail.
import { z } from "zod";

const colour = (fallback: string) => z.string().max(64).default(fallback);
const int = (min: number, max: number, fallback: number) => z.number().int().min(min).max(max).default(fallback);
const num = (min: number, max: number, fallback: number) => z.number().min(min).max(max).default(fallback);
const url = z.string().max(2048).default("");

export const textWidgetSchema = z.object({
  text: z.string().max(2000).default("Tekst"),
  fontFamily: z.string().max(80).default("Inter"),
  fontSize: int(6, 400, 48),
  fontWeight: int(100, 900, 700),
  italic: z.boolean().default(false),
  color: colour("#ffffff"),
  align: z.enum(["left", "center", "right"]).default("left"),
  verticalAlign: z.enum(["top", "middle", "bottom"]).default("middle"),
  letterSpacing: num(-10, 50, 0),
  lineHeight: num(0.6, 4, 1.2),
  uppercase: z.boolean().default(false),
  shadow: z.boolean().default(false),
  autoFit: z.boolean().default(false),
  minFontSize: int(6, 200, 12),
  path: z.enum(["none", "arc", "circle", "wave"]).default("none"),
  curve: int(-100, 100, 40),
});

export const shapeWidgetSchema = z.object({
  shape: z.enum(["rectangle", "ellipse", "triangle", "polygon", "star", "line"]).default("rectangle"),
  fillType: z.enum(["solid", "linear", "radial", "none"]).default("solid"),
  fill: colour("#2f8fff"),
  fill2: colour("#ff8b5e"),
  gradientAngle: int(0, 360, 135),
  borderColor: colour("#ffffff"),
  borderWidth: int(0, 100, 0),
  borderRadius: int(0, 1000, 0),
  sides: int(3, 12, 6),
  points: int(3, 24, 5),
  innerRatio: num(0.1, 0.95, 0.45),
  dashed: z.boolean().default(false),
});

const relative = z.number().min(-1).max(2);

export const pathWidgetSchema = z.object({
  points: z
    .array(z.tuple([relative, relative]))
    .min(2)
    .max(500)
    .default([
      [0, 1],
      [1, 0],
    ]),
  closed: z.boolean().default(false),
  smooth: z.boolean().default(false),
  fill: colour("rgba(47,143,255,0.25)"),
  stroke: colour("#2f8fff"),
  strokeWidth: int(0, 100, 6),
  dashed: z.boolean().default(false),
});

export const colorWidgetSchema = z.object({
  color: colour("#0b1020"),
});

export const browserSourceWidgetSchema = z.object({
  url: z
    .string()
    .max(2048)
    .refine((v) => v === "" || v.startsWith("https://"), "Alleen https:// links")
    .default(""),
  zoom: num(0.25, 4, 1),
});

export const soundWidgetSchema = z.object({
  url,
  volume: num(0, 1, 0.6),
  loop: z.boolean().default(true),
});

export const imageWidgetSchema = z.object({
  url,
  assetId: z.string().max(64).nullable().default(null),
  fit: z.enum(["cover", "contain", "fill"]).default("cover"),
  borderRadius: int(0, 1000, 0),
});

export const videoWidgetSchema = imageWidgetSchema.extend({
  loop: z.boolean().default(true),
  muted: z.boolean().default(true),
});

export type TextWidgetSettings = z.output<typeof textWidgetSchema>;
export type ShapeWidgetSettings = z.output<typeof shapeWidgetSchema>;
export type PathWidgetSettings = z.output<typeof pathWidgetSchema>;
export type ColorWidgetSettings = z.output<typeof colorWidgetSchema>;
export type BrowserSourceWidgetSettings = z.output<typeof browserSourceWidgetSchema>;
export type SoundWidgetSettings = z.output<typeof soundWidgetSchema>;
export type ImageWidgetSettings = z.output<typeof imageWidgetSchema>;
export type VideoWidgetSettings = z.output<typeof videoWidgetSchema>;
