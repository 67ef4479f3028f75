// Small rules of the studio capture viewer, kept apart from React so they can be tested.
import type { PlayerFeed } from "./feeds";

const OBS_KEY_PREFIX = "kuv:capture:obs:";

/** The dashboard's base URL without its one trailing "/". */
export function baseUrl(dashboardUrl: string): string {
  return dashboardUrl.endsWith("/") ? dashboardUrl.slice(0, -1) : dashboardUrl;
}

// Ids, codes and keys come from the service; each goes in as one path segment or query value.
const seg = encodeURIComponent;

export function inviteLink(base: string, inviteCode: string): string {
  return `${baseUrl(base)}/capture/${seg(inviteCode)}`;
}

export function obsGridLink(base: string, sessionId: string, obsKey: string): string {
  return `${baseUrl(base)}/broadcast/${seg(sessionId)}/grid?k=${seg(obsKey)}`;
}

export function obsPlayerLink(base: string, sessionId: string, discordUserId: string, obsKey: string): string {
  return `${baseUrl(base)}/broadcast/${seg(sessionId)}/player/${seg(discordUserId)}?k=${seg(obsKey)}`;
}

/** The OBS key received in this browser session, or null; unreadable storage counts as none. */
export function readObsKey(sessionId: string): string | null {
  try {
    return window.sessionStorage.getItem(OBS_KEY_PREFIX + sessionId) || null;
  } catch {
    return null;
  }
}

export function storeObsKey(sessionId: string, key: string): void {
  try {
    window.sessionStorage.setItem(OBS_KEY_PREFIX + sessionId, key);
  } catch {
    // Storage full or disabled: the key is still shown until the view closes.
  }
}

/** Columns of the feed grid: n feeds alone, or beside a focused feed. */
export function gridColumns(n: number, besideFocus: boolean): number {
  return Math.max(1, Math.ceil(Math.sqrt(n * (besideFocus ? 0.5 : 1.6))));
}

const SHOWN_STATES: ReadonlySet<string> = new Set(["live", "paused", "away"]);

/** The `state.*` key of a player: no feed is offline, no picture yet is connecting. "waiting",
 * and a word the page does not know (the attribute is the player's own), read as connecting. */
export function stateKey(feed: PlayerFeed | undefined): string {
  if (!feed) return "state.offline";
  if (!feed.track) return "state.connecting";
  return SHOWN_STATES.has(feed.state) ? `state.${feed.state}` : "state.connecting";
}
