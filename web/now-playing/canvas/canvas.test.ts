import { describe, expect, it } from "vitest";
import { mixColor, pickCoverColor, resolveColor, withAlpha } from "./colors";
import { isElementVisible } from "./context";
import { barTarget, newWaveState, stepWave, waveSettings } from "./soundwave";
import { liveProgressMs, type NowPlayingTrack } from "./track";

const NOW = Date.UTC(2026, 0, 1, 12);
const track = (over: Partial<NowPlayingTrack> = {}): NowPlayingTrack => ({
  isPlaying: true,
  title: "Song",
  artist: "Artist",
  album: "Album",
  artworkUrl: null,
  durationMs: 243_000,
  progressMs: 97_000,
  source: "SPOTIFY",
  url: null,
  updatedAt: NOW - 10_000,
  ...over,
});

describe("liveProgressMs", () => {
  it.each([
    ["playing, read 10 s ago", track(), 107_000],
    ["playing, read 300 s ago: capped at the duration", track({ updatedAt: NOW - 300_000 }), 243_000],
    ["an ISO time", track({ updatedAt: new Date(NOW - 10_000).toISOString() }), 107_000],
    ["a read time in the future adds nothing", track({ updatedAt: NOW + 5_000 }), 97_000],
    ["paused", track({ isPlaying: false }), 97_000],
    ["no duration", track({ durationMs: 0 }), 97_000],
    ["an unreadable time adds nothing", track({ updatedAt: "gisteren" }), 97_000],
    ["NaN progress reads as 0", track({ progressMs: NaN }), 10_000],
  ])("%s", (_, t, expected) => {
    expect(liveProgressMs(t, NOW)).toBe(expected);
  });
});

describe("colour functions", () => {
  const ctx = { accent: "#123456", coverColor: "#abcdef" };
  it("adds an alpha byte to #rrggbb only, clamping the alpha", () => {
    expect(withAlpha("#2f8fff", 0.45)).toBe("#2f8fff73");
    expect(withAlpha("#2f8fff", 2)).toBe("#2f8fffff");
    expect(withAlpha("#2f8fff", -1)).toBe("#2f8fff00");
    expect(withAlpha("rgb(1,2,3)", 0.5)).toBe("rgb(1,2,3)");
    expect(withAlpha("#fff", 0.5)).toBe("#fff");
  });
  it("mixes linearly into rgb(), unreadable channels counting 0", () => {
    expect(mixColor("#000000", "#ffffff", 0.5)).toBe("rgb(128,128,128)");
    expect(mixColor("#2f8fff", "#ff8b5e", 0)).toBe("rgb(47,143,255)");
    expect(mixColor("#2f8fff", "#ff8b5e", 1)).toBe("rgb(255,139,94)");
    expect(mixColor("white", "#ffffff", 0.5)).toBe("rgb(128,128,128)");
  });
  it.each([
    ["accent", "#000000", "#123456"],
    ["cover", "#000000", "#abcdef"],
    ["white", "#000000", "#ffffff"],
    ["grad", "#000000", "#123456"],
    ["custom", "#00ff00", "#00ff00"],
    ["anything", "#00ff00", "#00ff00"],
    ["custom", 12, "#ffffff"],
  ])("resolveColor(%s, %s)", (mode, custom, expected) => {
    expect(resolveColor(mode, custom, ctx)).toBe(expected);
  });
});

describe("cover colour scoring", () => {
  // A 2 × 2 sample: grey, a dark saturated red, a bright orange, the same orange again.
  const px = (...rgb: number[][]) => rgb.flatMap(([r, g, b]) => [r, g, b, 255]);
  it("takes the first of the best-scoring pixels, passing over greys and dark ones", () => {
    expect(pickCoverColor(px([200, 200, 200], [40, 0, 0], [255, 140, 0], [255, 140, 0]))).toBe("#ff8c00");
    // A dark, dull pixel loses its point for darkness and falls below a mid grey.
    expect(pickCoverColor(px([40, 30, 30], [120, 120, 120]))).toBe("#787878");
  });
  it("falls back to the default blue when nothing beats its start score", () => {
    expect(pickCoverColor([])).toBe("#2f8fff");
    // Black scores −1, which is not above the start.
    expect(pickCoverColor(px([0, 0, 0], [0, 0, 0]))).toBe("#2f8fff");
  });
});

describe("isElementVisible", () => {
  const el = (type: string, when = "always", hidden = false) => ({ type, when, hidden }) as Parameters<typeof isElementVisible>[0];
  const full = track({ requestedBy: "ann", next: { title: "Next one" } });
  const bare = track({ isPlaying: false, album: "", requestedBy: null, next: null });
  it.each([
    ["hidden always hides", el("title", "always", true), full, false],
    ["hidden wins over when", el("title", "playing", true), full, false],
    ["playing while playing", el("title", "playing"), full, true],
    ["playing while paused", el("title", "playing"), bare, false],
    ["paused while paused", el("title", "paused"), bare, true],
    ["paused while playing", el("title", "paused"), full, false],
    ["request with a requester", el("cover", "request"), full, true],
    ["request without", el("cover", "request"), bare, false],
    ["requester type needs a requester", el("requester"), bare, false],
    ["requester type with one", el("requester"), full, true],
    ["next needs a next track", el("next"), bare, false],
    ["next with one", el("next"), full, true],
    ["album needs an album", el("album"), bare, false],
    ["album with one", el("album"), full, true],
    ["other types always", el("timeline"), bare, true],
    ["an unknown when falls back to the type", el("album", "sometimes"), bare, false],
    ["playing overrides the type rule", el("album", "playing"), track({ album: "" }), true],
  ])("%s", (_, element, t, expected) => {
    expect(isElementVisible(element, t)).toBe(expected);
  });
});

describe("soundwave", () => {
  const s = waveSettings({ count: 4, smooth: 50, sens: 70, source: "obs" });
  it("reads its settings with the defaults and limits", () => {
    expect(waveSettings({})).toMatchObject({ bars: 48, sensitivity: 1, smoothing: 0.552, floor: 0.08, style: "bars", dir: "up" });
    expect(waveSettings({ count: 1000, smooth: 200, sens: NaN }).bars).toBe(160);
    expect(waveSettings({ count: 1, smooth: 200 })).toMatchObject({ bars: 4, smoothing: 0.95 });
    expect(waveSettings({ count: "many" as unknown as number }).bars).toBe(48);
  });
  it("aims each bar by level, wobble, beat and emphasis", () => {
    // t = 0, bar 0: c = 0.5, f = 1, wobble 0.55 + 0.45 sin(6); full emphasis 1.
    const w0 = 0.55 + 0.45 * Math.sin(6);
    expect(barTarget(0, s, 0, 0.5, 0, true)).toBeCloseTo(0.5 * w0 * 0.9, 10);
    expect(barTarget(0, s, 0, 0.5, 1, true)).toBeCloseTo(0.5 * w0 * 0.9 + 0.6, 10);
    // Beat source: only the beat, falling with exp(−2.5 g); bar 2 of 4 has g = 0.5 and emphasis 1 − 0.225.
    const beat = waveSettings({ count: 4, source: "beat" });
    expect(barTarget(2, beat, 0, 1, 1, true)).toBeCloseTo(Math.exp(-1.25) * 0.775, 10);
    // Silence: idle bars breathe, flat ones rest.
    expect(barTarget(1, waveSettings({ silence: "idle" }), 0, 1, 1, false)).toBeCloseTo(0.12 + 0.08 * Math.sin(0.35), 10);
    expect(barTarget(1, s, 0, 1, 1, false)).toBe(0);
  });
  it("eases the bars toward their targets with a fixed dt, capping a long frame at 0.1 s", () => {
    const state = newWaveState(4);
    const level = { level: 0.8, beat: 0 };
    stepWave(state, s, 1 / 60, true, level);
    const t1 = 1 / 60;
    const first = Array.from(state.values);
    for (let k = 0; k < 4; k++) expect(first[k]).toBeCloseTo(barTarget(k, s, t1, 0.8, 0, true) * (1 - s.smoothing), 6);
    stepWave(state, s, 5, true, level);
    expect(state.t).toBeCloseTo(t1 + 0.1, 10);
    for (let k = 0; k < 4; k++) {
      expect(state.values[k]).toBeCloseTo(first[k] * s.smoothing + barTarget(k, s, state.t, 0.8, 0, true) * (1 - s.smoothing), 6);
    }
  });
  it("simulates a level and beat without OBS, and lets them fall when paused", () => {
    const state = newWaveState(s.bars);
    for (let i = 0; i < 120; i++) stepWave(state, s, 1 / 60, true, null);
    expect(state.simLevel).toBeGreaterThan(0.3);
    expect(Math.max(...state.values)).toBeGreaterThan(0.1);
    for (let i = 0; i < 240; i++) stepWave(state, s, 1 / 60, false, null);
    expect(state.simLevel).toBeLessThan(0.01);
    expect(Math.max(...state.values)).toBeLessThan(0.01);
  });
});
