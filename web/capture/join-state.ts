// The join page's state and how each event changes it, kept apart from React so it can be tested.
import { clampTeam, endedStart, nextSelection, type CaptureJoinInfo, type CaptureStatus, type GameWindow } from "./capture";

/**
 * Which capture-status events still mean something. After a stop or an "ended" only "ended": a
 * status sent just before must not bring the live view back. After a start failed, none: whatever
 * that start's teardown reports is about a capture that never ran. While a start is in flight,
 * only an "ended" is kept, for the answer: the room may end the capture before then.
 */
export type Accept = "all" | "ended" | "none" | "starting";

export type JoinState = {
  info: CaptureJoinInfo | null;
  invalid: boolean;
  windows: GameWindow[];
  selected: number | null;
  consent: boolean;
  team: string;
  status: CaptureStatus | null;
  busy: boolean;
  error: string | null;
  /** The window the running capture was started on; later scans do not change what is shown. */
  captured: GameWindow | null;
  accept: Accept;
  /** An "ended" that came while the start was in flight. */
  endedWhileStarting: CaptureStatus | null;
};

export type JoinEvent =
  | { type: "info"; info: CaptureJoinInfo | null }
  | { type: "scanned"; windows: GameWindow[] }
  | { type: "select"; hwnd: number }
  | { type: "consent"; consent: boolean }
  | { type: "team"; team: string }
  | { type: "status"; status: CaptureStatus }
  /** The start was asked for; it first waits for the stop of a page left before. */
  | { type: "start" }
  /** That wait is over: the join and the native start are on their way. */
  | { type: "starting" }
  | { type: "started"; window: GameWindow }
  | { type: "startFailed"; text: string }
  | { type: "stop" }
  | { type: "stopped" };

export function initialJoinState(team: string): JoinState {
  return {
    info: null,
    invalid: false,
    windows: [],
    selected: null,
    consent: false,
    team: clampTeam(team),
    status: null,
    busy: false,
    error: null,
    captured: null,
    accept: "all",
    endedWhileStarting: null,
  };
}

const LIVE: CaptureStatus = { state: "live", fps: 0, width: 0, height: 0, message: null };

/** Whether a capture is shown as running (live, paused, away, waiting). */
export const isActive = (s: JoinState) => s.status !== null && s.status.state !== "ended";

export function joinReducer(s: JoinState, e: JoinEvent): JoinState {
  switch (e.type) {
    case "info":
      return e.info ? { ...s, info: e.info } : { ...s, invalid: true };
    case "scanned":
      return { ...s, windows: e.windows, selected: nextSelection(e.windows, s.selected) };
    case "select":
      return { ...s, selected: e.hwnd };
    case "consent":
      return { ...s, consent: e.consent };
    case "team":
      return { ...s, team: clampTeam(e.team) };
    case "status": {
      const ended = e.status.state === "ended";
      if (s.accept === "starting") return ended ? { ...s, endedWhileStarting: e.status } : s;
      if (s.accept === "none" || (s.accept === "ended" && !ended)) return s;
      return { ...s, status: e.status, accept: ended ? "ended" : s.accept };
    }
    case "start":
      return { ...s, busy: true, error: null, accept: "none" };
    case "starting":
      return { ...s, accept: "starting", endedWhileStarting: null };
    case "started": {
      const ended = s.endedWhileStarting;
      return { ...s, busy: false, captured: e.window, accept: ended ? "ended" : "all", status: ended ?? LIVE };
    }
    case "startFailed": {
      const ended = endedStart(e.text);
      if (ended) return { ...s, busy: false, accept: "ended", status: ended };
      return { ...s, busy: false, accept: "none", error: e.text };
    }
    case "stop":
      return { ...s, accept: "ended" };
    case "stopped":
      // The room's "ended" may already have arrived; it stays.
      return { ...s, status: s.status?.state === "ended" ? s.status : null };
  }
}
