// Records and small rules of the capture join page, kept apart from React so they can be tested.

/** [pattern, game name]: passed unchanged to capture_list_games as `known`. */
export type KnownGame = [string, string];

/** One window that capture_list_games lists. */
export type GameWindow = {
  hwnd: number;
  pid: number;
  exe: string;
  path: string;
  title: string;
  game: string | null;
  reason: "known" | "library" | "gamebar";
  width: number;
  height: number;
  minimized: boolean;
};

export type CaptureState = "live" | "paused" | "away" | "waiting" | "ended";

export type CaptureStatus = {
  state: CaptureState;
  fps: number;
  width: number;
  height: number;
  message: string | null;
};

/** GET /capture/join/{code}: only these fields are used. */
export type CaptureJoinInfo = {
  name: string;
  guildName: string;
  guildIconUrl?: string | null;
  consentVersion: unknown;
};

export const TEAM_MAX = 40;

const STATES: ReadonlySet<string> = new Set(["live", "paused", "away", "waiting", "ended"]);

/** The code as the service knows it; missing means empty. */
export function normalizeCode(raw: string | null | undefined): string {
  return (raw ?? "").toUpperCase();
}

/**
 * The service path of a code. The code comes from an outside link, so it is encoded as one path
 * segment; "." and ".." would still be read as dot segments, so they give no path.
 */
export function joinPath(code: string): string | null {
  if (!code || code === "." || code === "..") return null;
  return `/capture/join/${encodeURIComponent(code)}`;
}

/** At most 40 UTF-16 units (what the field and the service count), never half a character. */
export function clampTeam(raw: string | null | undefined): string {
  let out = "";
  for (const ch of raw ?? "") {
    if (out.length + ch.length > TEAM_MAX) break;
    out += ch;
  }
  return out;
}

export function joinBody(consentVersion: unknown, team: string): Record<string, unknown> {
  const body: Record<string, unknown> = { consentVersion, source: "app" };
  const trimmed = team.trim();
  if (trimmed) body.team = trimmed;
  return body;
}

/** The selection after a scan: the same window while it is listed, else the first, else none. */
export function nextSelection(windows: readonly GameWindow[], selected: number | null): number | null {
  if (selected !== null && windows.some((w) => w.hwnd === selected)) return selected;
  return windows.length > 0 ? windows[0].hwnd : null;
}

export function windowLabel(w: Pick<GameWindow, "game" | "title" | "exe">): string {
  return w.game || w.title || w.exe;
}

/** The `games` of GET /capture/games. Entries that are not two texts would make the native side
 * reject every scan, so they are dropped; anything else is no list at all. */
export function readKnownGames(answer: unknown): KnownGame[] {
  const games = answer && typeof answer === "object" ? (answer as { games?: unknown }).games : undefined;
  if (!Array.isArray(games)) return [];
  return games.filter(
    (g): g is KnownGame => Array.isArray(g) && g.length === 2 && typeof g[0] === "string" && typeof g[1] === "string",
  );
}

/** A capture_list_games answer, or null when it is not a list of windows. */
export function readWindows(answer: unknown): GameWindow[] | null {
  if (!Array.isArray(answer)) return null;
  return answer.filter(
    (w): w is GameWindow =>
      Boolean(w) && typeof w === "object" && typeof w.hwnd === "number" && typeof w.path === "string" && typeof w.exe === "string",
  );
}

const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? Math.floor(v) : 0);

/** A capture-status payload, or null when it is not one. */
export function readStatus(payload: unknown): CaptureStatus | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.state !== "string" || !STATES.has(p.state)) return null;
  return {
    state: p.state as CaptureState,
    fps: count(p.fps),
    width: count(p.width),
    height: count(p.height),
    message: typeof p.message === "string" ? p.message : null,
  };
}

/** The text of a failed join or start: the service's message or the native rejection text. */
export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error && error.message) return error.message;
  return String(error);
}

/** How the program answers a start whose room ended the capture before the start was done. */
export const START_ENDED_PREFIX = "the room ended the capture: ";

/** The "ended" status of such an answer, or null for any other failure of a start. */
export function endedStart(text: string): CaptureStatus | null {
  if (!text.startsWith(START_ENDED_PREFIX)) return null;
  return { state: "ended", fps: 0, width: 0, height: 0, message: text.slice(START_ENDED_PREFIX.length) };
}
