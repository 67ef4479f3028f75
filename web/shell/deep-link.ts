/** What a vedozi link asks of the page. */
export type DeepLinkAction =
  | { kind: "route"; to: string }
  | { kind: "event"; name: string; connected: boolean }
  | { kind: "token"; token: string; state: string | null }
  | { kind: "none" };

const SCHEME = "vedozi://";

// The account connections whose results come back as "<name>-callback" links.
const CALLBACK_NAMES: ReadonlySet<string> = new Set(["twitch", "kick", "youtube", "spotify", "twitch-viewer"]);

// A token ends up in an HTTP header: only visible ASCII, and not absurdly long.
const TOKEN = /^[\x21-\x7e]{1,4096}$/;

function searchParams(query: string): URLSearchParams {
  try {
    return new URLSearchParams(query);
  } catch {
    return new URLSearchParams();
  }
}

/**
 * Reads a vedozi link by hand: URL parsers differ on hosts of non-special schemes, and the query
 * of a capture link must reach the route exactly as it came.
 */
export function parseDeepLink(raw: unknown): DeepLinkAction {
  if (typeof raw !== "string") return { kind: "none" };
  const link = raw.trim();
  if (link.slice(0, SCHEME.length).toLowerCase() !== SCHEME) return { kind: "none" };
  const rest = link.slice(SCHEME.length);
  const hostEnd = rest.search(/[/?#]/);
  const host = (hostEnd < 0 ? rest : rest.slice(0, hostEnd)).toLowerCase();
  const afterHost = hostEnd < 0 ? "" : rest.slice(hostEnd);
  const q = afterHost.indexOf("?");
  const query = q < 0 ? "" : afterHost.slice(q + 1).split("#")[0];
  if (!host) return { kind: "none" };

  if (host === "capture") return { kind: "route", to: query ? `/capture?${query}` : "/capture" };

  const params = searchParams(query);
  if (host === "auth-callback") {
    const token = params.get("token");
    if (!token || !TOKEN.test(token)) return { kind: "none" };
    return { kind: "token", token, state: params.get("state") };
  }
  if (host.endsWith("-callback")) {
    const name = host.slice(0, -"-callback".length);
    if (!CALLBACK_NAMES.has(name)) return { kind: "none" };
    return { kind: "event", name, connected: params.get("connected") === "1" };
  }
  return { kind: "none" };
}
