// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  browserSourceWidgetSchema,
  colorWidgetSchema,
  imageWidgetSchema,
  pathWidgetSchema,
  shapeWidgetSchema,
  soundWidgetSchema,
  textWidgetSchema,
  videoWidgetSchema,
} from "./widgets";

describe("widget settings", () => {
  it.each([
    [
      "text",
      textWidgetSchema,
      {
        text: "Tekst", fontFamily: "Inter", fontSize: 48, fontWeight: 700, italic: false, color: "#ffffff", align: "left",
        verticalAlign: "middle", letterSpacing: 0, lineHeight: 1.2, uppercase: false, shadow: false, autoFit: false,
        minFontSize: 12, path: "none", curve: 40,
      },
    ],
    [
      "shape",
      shapeWidgetSchema,
      {
        shape: "rectangle", fillType: "solid", fill: "#2f8fff", fill2: "#ff8b5e", gradientAngle: 135, borderColor: "#ffffff",
        borderWidth: 0, borderRadius: 0, sides: 6, points: 5, innerRatio: 0.45, dashed: false,
      },
    ],
    [
      "path",
      pathWidgetSchema,
      { points: [[0, 1], [1, 0]], closed: false, smooth: false, fill: "rgba(47,143,255,0.25)", stroke: "#2f8fff", strokeWidth: 6, dashed: false },
    ],
    ["colour", colorWidgetSchema, { color: "#0b1020" }],
    ["browser source", browserSourceWidgetSchema, { url: "", zoom: 1 }],
    ["sound", soundWidgetSchema, { url: "", volume: 0.6, loop: true }],
    ["image", imageWidgetSchema, { url: "", assetId: null, fit: "cover", borderRadius: 0 }],
    ["video", videoWidgetSchema, { url: "", assetId: null, fit: "cover", borderRadius: 0, loop: true, muted: true }],
  ])("%s: empty settings give the defaults", (_name, schema, defaults) => {
    expect(schema.parse({})).toEqual(defaults);
  });

  it.each([
    [textWidgetSchema, { fontSize: 2 }],
    [textWidgetSchema, { fontSize: 48.5 }],
    [textWidgetSchema, { text: "x".repeat(2001) }],
    [textWidgetSchema, { lineHeight: 0.5 }],
    [textWidgetSchema, { curve: -101 }],
    [textWidgetSchema, { path: "spiral" }],
    [textWidgetSchema, { color: "#".repeat(65) }],
    [shapeWidgetSchema, { sides: 13 }],
    [shapeWidgetSchema, { points: 2 }],
    [shapeWidgetSchema, { innerRatio: 0.96 }],
    [shapeWidgetSchema, { gradientAngle: 361 }],
    [pathWidgetSchema, { points: [[0, 0]] }],
    [pathWidgetSchema, { points: [[0, 0], [2.1, 0]] }],
    [pathWidgetSchema, { points: Array.from({ length: 501 }, () => [0, 0]) }],
    [pathWidgetSchema, { points: [[0, 0], [1]] }],
    [browserSourceWidgetSchema, { zoom: 4.5 }],
    [soundWidgetSchema, { volume: 1.1 }],
    [imageWidgetSchema, { assetId: "a".repeat(65) }],
    [imageWidgetSchema, { url: "u".repeat(2049) }],
    [videoWidgetSchema, { fit: "tile" }],
    [videoWidgetSchema, { muted: "yes" }],
  ])("refuses %#: %j", (schema, settings) => {
    expect(schema.safeParse(settings).success).toBe(false);
  });

  it('takes only https:// links for a browser source, with "Alleen https:// links"', () => {
    expect(browserSourceWidgetSchema.parse({ url: "https://example.com/a" }).url).toBe("https://example.com/a");
    for (const url of ["http://example.com", "javascript:alert(1)", "file:///etc/passwd", " https://x"]) {
      const result = browserSourceWidgetSchema.safeParse({ url });
      expect(result.success).toBe(false);
      expect(result.error?.issues[0].message).toBe("Alleen https:// links");
    }
  });
});
