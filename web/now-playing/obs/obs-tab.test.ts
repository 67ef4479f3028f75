import { describe, expect, it } from "vitest";
import { NewOverlayWidget } from "../../schemas/now-playing-obs";
import { inputChoices, overlaysForAdding, shownLink, standaloneLink, widgetPlacement } from "./obs-tab";

describe("widgetPlacement", () => {
  it.each([
    ["fits as it is", { width: 1920, height: 1080 }, { w: 560, h: 160 }, { x: 40, y: 880, width: 560, height: 160 }],
    ["shrinks to 40 % of a small overlay", { width: 1000, height: 600 }, { w: 560, h: 160 }, { x: 40, y: 446, width: 400, height: 114 }],
    ["an overlay without a size counts as full HD", { width: 0, height: Number.NaN }, { w: 560, h: 160 }, { x: 40, y: 880, width: 560, height: 160 }],
    ["a design without a width counts as the first design", { width: 1920, height: 1080 }, { w: 0, h: 160 }, { x: 40, y: 880, width: 560, height: 160 }],
  ])("%s", (_name, overlay, canvas, expected) => {
    const placed = widgetPlacement(overlay, canvas);
    expect(placed).toMatchObject({ ...expected, type: "NOW_PLAYING", name: "Now Playing", zIndex: 50, enabled: true, settings: {} });
    expect(NewOverlayWidget.safeParse(placed).success).toBe(true);
  });
});

describe("standalone link", () => {
  it("joins the dashboard address without its trailing slash and hides only the token", () => {
    expect(standaloneLink("https://dash.example/", "2001", "t/k n")).toBe("https://dash.example/overlay/2001/now-playing?token=t%2Fk%20n");
    expect(shownLink("https://dash.example", "2001")).toBe("https://dash.example/overlay/2001/now-playing?token=••••••••");
  });
});

describe("choices", () => {
  it("keeps a configured input that OBS no longer reports, without repeats", () => {
    expect(inputChoices("Spotify", ["Mic", "Desktop Audio"])).toEqual(["Spotify", "Mic", "Desktop Audio"]);
    expect(inputChoices("Mic", ["Mic", "Desktop Audio"])).toEqual(["Mic", "Desktop Audio"]);
    expect(inputChoices(null, ["Mic"])).toEqual(["Mic"]);
  });

  it("lists the overlays without the widget first", () => {
    const o = (id: string, n: number) => ({ id, name: id, width: 1920, height: 1080, open: false, widgets: Array(n).fill({ x: 0, y: 0, width: 1, height: 1 }) });
    expect(overlaysForAdding([o("a", 1), o("b", 0), o("c", 2), o("d", 0)]).map((x) => x.id)).toEqual(["b", "d", "a", "c"]);
  });
});
