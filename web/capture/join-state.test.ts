import { describe, expect, it } from "vitest";
import type { CaptureState, GameWindow } from "./capture";
import { initialJoinState, isActive, joinReducer, type JoinEvent, type JoinState } from "./join-state";

const game = { hwnd: 7, path: "/games/a", exe: "a", title: "A" } as GameWindow;
const other = { hwnd: 9, path: "/games/b", exe: "b", title: "B" } as GameWindow;
const status = (state: CaptureState, message: string | null = null): JoinEvent => ({
  type: "status",
  status: { state, fps: 30, width: 1280, height: 720, message },
});
const start: JoinEvent[] = [{ type: "start" }, { type: "starting" }];
const started: JoinEvent = { type: "started", window: game };
const live = [...start, started];

// What the page shows after the events: the capture's state ("idle" when none), its end message,
// the red error, whether the start button is busy, and the accept mode left behind.
type Seen = { shown: CaptureState | "idle"; message?: string | null; error?: string | null; busy?: boolean; accept?: JoinState["accept"] };
const cases: Array<{ name: string; events: JoinEvent[]; seen: Seen }> = [
  { name: "before any start a status is shown", events: [status("live")], seen: { shown: "live", accept: "all" } },
  { name: "starting: busy, statuses wait", events: [...start, status("live")], seen: { shown: "idle", busy: true, accept: "starting" } },
  { name: "while waiting for the earlier stop, nothing counts", events: [{ type: "start" }, status("ended")], seen: { shown: "idle", busy: true, accept: "none" } },
  { name: "a start that succeeds is live at once", events: live, seen: { shown: "live", busy: false, accept: "all" } },
  { name: "live, then the program's statuses", events: [...live, status("waiting"), status("live")], seen: { shown: "live" } },
  { name: "paused and resumed", events: [...live, status("paused")], seen: { shown: "paused", accept: "all" } },
  { name: "the room ends a live capture", events: [...live, status("ended", "gone")], seen: { shown: "ended", message: "gone", accept: "ended" } },
  { name: "stopped: back to the list", events: [...live, { type: "stop" }, { type: "stopped" }], seen: { shown: "idle", accept: "ended" } },
  {
    name: "only ended after a stop: a late live is dropped",
    events: [...live, { type: "stop" }, status("live"), status("paused"), { type: "stopped" }, status("live")],
    seen: { shown: "idle", accept: "ended" },
  },
  {
    name: "an ended that came before the stop's answer stays",
    events: [...live, { type: "stop" }, status("ended", "ClientInitiated"), { type: "stopped" }],
    seen: { shown: "ended", message: "ClientInitiated" },
  },
  {
    name: "only ended after an end: a later live is dropped",
    events: [...live, status("ended", "gone"), status("live")],
    seen: { shown: "ended", message: "gone" },
  },
  {
    name: "a failed start shows its error and takes no status after",
    events: [...start, { type: "startFailed", text: "no window" }, status("live"), status("ended")],
    seen: { shown: "idle", error: "no window", busy: false, accept: "none" },
  },
  {
    name: "a new start clears the error",
    events: [...start, { type: "startFailed", text: "no window" }, { type: "start" }],
    seen: { shown: "idle", error: null, busy: true },
  },
  {
    name: "ended during the start, then success: the end is shown",
    events: [...start, status("ended", "kicked"), status("live"), started],
    seen: { shown: "ended", message: "kicked", busy: false, accept: "ended" },
  },
  {
    name: "ended during the start, then success: a later live is dropped",
    events: [...start, status("ended", "kicked"), started, status("live")],
    seen: { shown: "ended", message: "kicked" },
  },
  {
    name: "the start's own ended answer is the end, not an error",
    events: [...start, { type: "startFailed", text: "the room ended the capture: kicked" }, status("live")],
    seen: { shown: "ended", message: "kicked", error: null, busy: false, accept: "ended" },
  },
  {
    name: "an ended of an earlier start does not carry into the next",
    events: [...start, status("ended", "old"), { type: "startFailed", text: "x" }, ...live],
    seen: { shown: "live", error: null },
  },
];

describe("the join page's state", () => {
  it.each(cases)("$name", ({ events, seen }) => {
    const s = events.reduce(joinReducer, initialJoinState(""));
    expect(isActive(s)).toBe(seen.shown !== "idle" && seen.shown !== "ended");
    const got: Seen = { shown: s.status?.state ?? "idle" };
    if ("message" in seen) got.message = s.status?.message ?? null;
    if ("error" in seen) got.error = s.error;
    if ("busy" in seen) got.busy = s.busy;
    if ("accept" in seen) got.accept = s.accept;
    expect(got).toEqual(seen);
  });

  it("keeps the window the capture started on, and the selection through scans", () => {
    let s = joinReducer(initialJoinState(""), { type: "scanned", windows: [other, game] });
    expect(s.selected).toBe(9);
    s = [{ type: "select", hwnd: 7 } as const, ...live].reduce(joinReducer, s);
    s = joinReducer(s, { type: "scanned", windows: [other] });
    expect([s.captured?.hwnd, s.selected]).toEqual([7, 9]);
  });

  it("clamps the team and marks an unreadable invitation", () => {
    expect(joinReducer(initialJoinState("a".repeat(50)), { type: "team", team: "b".repeat(41) }).team).toBe("b".repeat(40));
    expect(initialJoinState("a".repeat(50)).team).toBe("a".repeat(40));
    expect(joinReducer(initialJoinState(""), { type: "info", info: null }).invalid).toBe(true);
  });
});
