// @vitest-environment node
import { describe, expect, it } from "vitest";
import { polygonPoints, smoothPathData, starPoints, textPathGeometry } from "./geometry";
import { eventTemplateVars, fillTemplate, templateTokens } from "./templates";

describe("fillTemplate", () => {
  it("fills double-brace tokens, empties unknown ones and leaves other braces", () => {
    expect(fillTemplate("Hi {{latestFollower}}! [{{latestRaid}}] {latestTipper} {{ latestCheer }} {{a-b}}", { latestFollower: "ann", latestRaid: null })).toBe(
      "Hi ann! [] {latestTipper} {{ latestCheer }} {{a-b}}",
    );
    expect(fillTemplate("{{n}} {{zero}} {{toString}} {{constructor}}", { n: 12, zero: 0 })).toBe("12 0  ");
  });
});

describe("eventTemplateVars", () => {
  it("is empty names and zero amounts without events", () => {
    expect(eventTemplateVars([])).toEqual({
      latestFollower: "",
      latestSubscriber: "",
      latestGiftSub: "",
      latestCheer: "",
      latestCheerBits: 0,
      latestRaid: "",
      latestRaidViewers: 0,
      latestRedemption: "",
      latestTipper: "",
      latestTipAmount: 0,
    });
    expect(Object.keys(eventTemplateVars([]))).toEqual(templateTokens.map((t) => t.token));
  });

  it("takes the newest event of each type", () => {
    const vars = eventTemplateVars([
      { type: "CHEER", username: "bits2", payload: { bits: 500 } },
      { type: "FOLLOW", username: "newest" },
      { type: "CHEER", username: "bits1", payload: { bits: 100 } },
      { type: "FOLLOW", username: "older" },
      { type: "RAID", username: "raider", payload: { viewers: "42" } },
      { type: "TIP", username: null, payload: { amount: "lots" } },
      { type: "SUBSCRIBE", username: "sub", payload: null },
      { type: "GIFT_SUB", username: "gifter" },
      { type: "REDEMPTION", username: "redeemer" },
    ]);
    expect(vars).toMatchObject({
      latestFollower: "newest",
      latestCheer: "bits2",
      latestCheerBits: 500,
      latestRaid: "raider",
      latestRaidViewers: 42,
      latestTipper: "",
      latestTipAmount: 0,
      latestSubscriber: "sub",
      latestGiftSub: "gifter",
      latestRedemption: "redeemer",
    });
  });
});

const vertices = (points: string) => points.split(" ").map((p) => p.split(",").map(Number));

describe("polygonPoints and starPoints", () => {
  it("puts a polygon's first vertex at the top of the 100 × 100 view", () => {
    expect(vertices(polygonPoints(4))).toEqual([
      [50, 0],
      [100, 50],
      [50, 100],
      [0, 50],
    ]);
    const hexagon = vertices(polygonPoints(6));
    expect(hexagon).toHaveLength(6);
    for (const [x, y] of hexagon) expect(Math.hypot(x - 50, y - 50)).toBeCloseTo(50, 2);
  });

  it("alternates a star's outer and inner vertices", () => {
    const star = vertices(starPoints(5, 0.4));
    expect(star).toHaveLength(10);
    expect(star[0]).toEqual([50, 0]);
    star.forEach(([x, y], k) => expect(Math.hypot(x - 50, y - 50)).toBeCloseTo(k % 2 ? 20 : 50, 2));
    expect(star[5][0]).toBeCloseTo(50, 6); // the inner vertex opposite the top
    expect(star[5][1]).toBeCloseTo(70, 6);
  });
});

describe("smoothPathData", () => {
  it.each([
    ["nothing for one point", [[0.5, 0.5]], false, true, ""],
    ["nothing for no points", [], true, false, ""],
    ["a straight line for two smooth points", [[0, 1], [1, 0]], false, true, "M 0 50 L 200 0"],
    ["straight segments when not smooth", [[0, 0], [0.5, 1], [1, 0]], true, false, "M 0 0 L 100 50 L 200 0 Z"],
  ])("draws %s", (_name, points, closed, smooth, d) => {
    expect(smoothPathData(points as Array<[number, number]>, closed, smooth, 200, 50)).toBe(d);
  });

  it("draws Catmull-Rom curves, repeating the ends of an open path", () => {
    expect(smoothPathData([[0, 0], [0.5, 1], [1, 0]], false, true, 60, 60)).toBe("M 0 0 C 5 10 20 60 30 60 C 40 60 55 10 60 0");
  });

  it("wraps a closed smooth path around and closes it", () => {
    const d = smoothPathData([[0, 0], [1, 0], [1, 1], [0, 1]], true, true, 60, 60);
    expect(d.match(/C/g)).toHaveLength(4);
    expect(d).toBe("M 0 0 C 10 -10 50 -10 60 0 C 70 10 70 50 60 60 C 50 70 10 70 0 60 C -10 50 -10 10 0 0 Z");
  });
});

describe("textPathGeometry", () => {
  it("draws a circle as two half arcs from the left point, clockwise for a positive curve", () => {
    expect(textPathGeometry("circle", 200, 100, 40, 20)).toBe("M 68 50 A 32 32 0 1 1 132 50 A 32 32 0 1 1 68 50");
    expect(textPathGeometry("circle", 200, 100, -40, 20)).toBe("M 68 50 A 32 32 0 1 0 132 50 A 32 32 0 1 0 68 50");
    expect(textPathGeometry("circle", 10, 10, 0, 40)).toBe("M 1 5 A 4 4 0 1 1 9 5 A 4 4 0 1 1 1 5");
  });

  it("draws a wave and an arc across the box, inset by the font size", () => {
    expect(textPathGeometry("wave", 300, 90, 100, 20)).toBe("M 6 52 C 50 22 100 82 150 52 S 250 22 294 52");
    expect(textPathGeometry("arc", 300, 90, 50, 20)).toBe("M 6 63.25 Q 150 18.25 294 63.25");
    expect(textPathGeometry("arc", 300, 90, 0, 20)).toBe("M 6 52 Q 150 52 294 52");
  });
});
