import { readStorage, writeStorage } from "./config";

// A sign-in link is taken only when it echoes a state value that this program made for a sign-in it
// opened: any web page can open a vedozi link, and must not pick the account the program uses.
// The values live in local storage so that a link that starts the program afresh still matches.
export const PENDING_SIGN_IN_KEY = "kuv_desktop_sign_in";
export const SIGN_IN_TTL_MS = 10 * 60_000;
// A player who presses the button twice may finish in either browser tab.
const MAX_PENDING = 4;

type Pending = { state: string; expires: number };

function readPending(now: number): Pending[] {
  let value: unknown;
  try {
    value = JSON.parse(readStorage(PENDING_SIGN_IN_KEY) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter(
    (p): p is Pending =>
      Boolean(p) && typeof p.state === "string" && p.state !== "" && typeof p.expires === "number" && p.expires > now,
  );
}

function newState(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(24));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** Records a new sign-in and returns the state value to send with it. */
export function beginSignIn(now = Date.now()): string {
  const state = newState();
  const pending = [...readPending(now), { state, expires: now + SIGN_IN_TTL_MS }].slice(-MAX_PENDING);
  writeStorage(PENDING_SIGN_IN_KEY, JSON.stringify(pending));
  return state;
}

/** True once for the state of a pending, unexpired sign-in; the sign-in is then over. */
export function finishSignIn(state: string | null, now = Date.now()): boolean {
  if (!state) return false;
  const pending = readPending(now);
  if (!pending.some((p) => p.state === state)) return false;
  writeStorage(PENDING_SIGN_IN_KEY, null);
  return true;
}

/** A failure's text with each address in it cut before its query or fragment, so a sign-in that
 * could not be opened does not show its state value. */
export function withoutQueries(text: string): string {
  return text.replace(/([a-z][a-z0-9+.-]*:\/\/[^\s?#]*)[?#]\S*?(:?)(?=\s|$)/gi, "$1$2");
}
