import { describe, expect, it } from "vitest";
import { parseDeepLink } from "./deep-link";

describe("parseDeepLink", () => {
  it.each([
    ["capture keeps the query as it came", "vedozi://capture?code=ab12&team=Red%20Team", { kind: "route", to: "/capture?code=ab12&team=Red%20Team" }],
    ["capture with a path and fragment", "vedozi://capture/?code=X#frag", { kind: "route", to: "/capture?code=X" }],
    ["capture without a query", "vedozi://capture", { kind: "route", to: "/capture" }],
    ["host case does not matter", "vedozi://CAPTURE?code=1", { kind: "route", to: "/capture?code=1" }],
    ["connection callback, connected", "vedozi://spotify-callback?connected=1", { kind: "event", name: "spotify", connected: true }],
    ["connection callback, failed", "vedozi://twitch-viewer-callback?connected=0&error=denied", { kind: "event", name: "twitch-viewer", connected: false }],
    ["connection callback without the key", "vedozi://kick-callback", { kind: "event", name: "kick", connected: false }],
    ["unknown connection name", "vedozi://evil-callback?connected=1", { kind: "none" }],
    ["auth callback carries the token and state", "vedozi://auth-callback?token=abc.DEF_123&state=s1", { kind: "token", token: "abc.DEF_123", state: "s1" }],
    ["auth callback without a state", "vedozi://auth-callback?token=abc", { kind: "token", token: "abc", state: null }],
    ["any other host with a token", "vedozi://login?token=t0k", { kind: "none" }],
    ["encoded token is decoded", "vedozi://auth-callback?token=a%2Bb", { kind: "token", token: "a+b", state: null }],
    ["auth callback without a token", "vedozi://auth-callback?code=1", { kind: "none" }],
    ["empty token", "vedozi://auth-callback?token=", { kind: "none" }],
    ["token that cannot go into a header", "vedozi://auth-callback?token=a%0D%0Ab", { kind: "none" }],
    ["bare -callback host", "vedozi://-callback?connected=1", { kind: "none" }],
    ["another scheme", "https://capture?code=1", { kind: "none" }],
    ["no host", "vedozi://?token=x", { kind: "none" }],
    ["not a text", 42, { kind: "none" }],
  ])("%s", (_name, link, expected) => {
    expect(parseDeepLink(link)).toEqual(expected);
  });
});
