import { render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { NowPlayingDesign } from "../../schemas/now-playing-design";
import { npDesignTemplates } from "../../schemas/now-playing-templates";
import { useRenderContext } from "./context";
import { NowPlayingCanvas, type NowPlayingEditor } from "./NowPlayingCanvas";
import type { NowPlayingTrack } from "./track";

// Every element view draw, by element id: the box drew again, or what the views read changed.
const drawn: string[] = [];
vi.mock("./ElementView", async (actual) => {
  const real = await actual<typeof import("./ElementView")>();
  return {
    ...real,
    ElementView: ({ element }: { element: { id: string } }) => {
      useRenderContext();
      drawn.push(element.id);
      return null;
    },
  };
});

const track: NowPlayingTrack = { isPlaying: false, title: "Song", artist: "Artist", durationMs: 200_000, progressMs: 1_000, source: "SPOTIFY", updatedAt: 0 };
const design = npDesignTemplates.find((t) => t.id === "wave")!.build();
const first = design.elements[0].id;
const editor: NowPlayingEditor = { selectedId: null, onElementPointerDown: () => {}, ghostHidden: true };
const moved = (d: NowPlayingDesign): NowPlayingDesign => ({ ...d, elements: d.elements.map((e, i) => (i === 0 ? { ...e, x: e.x + 5 } : e)) });

describe("NowPlayingCanvas redraws only what changed", () => {
  it.each<{ name: string; next: (d: NowPlayingDesign) => { layout: NowPlayingDesign; track?: NowPlayingTrack }; redrawn: "one" | "none" | "all" }>([
    { name: "a moved element (a drag step) redraws only itself", next: (d) => ({ layout: moved(d) }), redrawn: "one" },
    { name: "a new design object with the same elements redraws nothing", next: (d) => ({ layout: { ...d } }), redrawn: "none" },
    { name: "another canvas size redraws nothing", next: (d) => ({ layout: { ...d, canvas: { w: d.canvas.w + 10, h: d.canvas.h } } }), redrawn: "none" },
    { name: "another accent redraws every element", next: (d) => ({ layout: { ...d, accent: "#123456" } }), redrawn: "all" },
    { name: "another track redraws every element", next: (d) => ({ layout: d, track: { ...track, title: "Other" } }), redrawn: "all" },
  ])("$name", ({ next, redrawn }) => {
    const view = render(<NowPlayingCanvas layout={design} track={track} still editor={editor} />);
    expect(new Set(drawn)).toEqual(new Set(design.elements.map((e) => e.id)));
    drawn.length = 0;
    const { layout, track: nextTrack = track } = next(design);
    view.rerender(<NowPlayingCanvas layout={layout} track={nextTrack} still editor={{ ...editor }} />);
    const expected = { one: [first], none: [], all: design.elements.map((e) => e.id) }[redrawn];
    expect([...drawn].sort()).toEqual([...expected].sort());
    drawn.length = 0;
  });
});
