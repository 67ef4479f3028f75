import { act, render } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { onAppEvent } from "./events";
import { beginSignIn, SIGN_IN_TTL_MS } from "./sign-in";

const native = vi.hoisted(() => ({
  current: null as unknown,
  handlers: new Map<string, (payload: unknown) => void>(),
}));

vi.mock("./native", () => ({
  invoke: (cmd: string) => (cmd === "plugin:deep-link|get_current" ? Promise.resolve(native.current) : Promise.resolve(null)),
  subscribe: (event: string, handler: (payload: unknown) => void) => {
    native.handlers.set(event, handler);
    return () => native.handlers.delete(event);
  },
  openUrl: () => Promise.resolve(null),
}));

const { DeepLinkHandler } = await import("./DeepLinkHandler");
const { SessionProvider } = await import("./session");

function Where() {
  const location = useLocation();
  return <output data-testid="where">{location.pathname + location.search}</output>;
}

function mount() {
  return render(
    <MemoryRouter>
      <SessionProvider unexpectedText="unexpected">
        <DeepLinkHandler />
        <Where />
      </SessionProvider>
    </MemoryRouter>,
  );
}

afterEach(() => {
  native.handlers.clear();
  localStorage.clear();
});

describe("DeepLinkHandler", () => {
  it("handles the cold-start links once and later links from deep-link-url", async () => {
    native.current = ["vedozi://spotify-callback?connected=1", "vedozi://spotify-callback?connected=1"];
    const spotify = vi.fn();
    const twitch = vi.fn();
    const stops = [onAppEvent("spotify", spotify), onAppEvent("twitch", twitch)];
    const view = mount();
    await act(async () => {});
    expect(spotify.mock.calls).toEqual([[true]]);

    await act(async () => native.handlers.get("deep-link-url")!("vedozi://twitch-callback?connected=0"));
    expect(twitch.mock.calls).toEqual([[false]]);

    await act(async () => native.handlers.get("deep-link://new-url")!(["vedozi://capture?code=Q1&team=A%20B"]));
    expect(view.getByTestId("where").textContent).toBe("/capture?code=Q1&team=A%20B");
    stops.forEach((stop) => stop());
  });

  it("ignores connection callbacks of names it does not know", async () => {
    native.current = null;
    const seen = vi.fn();
    const stops = ["evil", "auth", "callback"].map((name) => onAppEvent(name, seen));
    mount();
    await act(async () => {
      for (const link of ["vedozi://evil-callback?connected=1", "vedozi://auth-callback?connected=1", "vedozi://callback-callback"]) {
        native.handlers.get("deep-link-url")!(link);
      }
    });
    expect(seen).not.toHaveBeenCalled();
    stops.forEach((stop) => stop());
  });
});

describe("sign-in links", () => {
  const fetchMock = vi.fn(() => new Promise<Response>(() => {}));
  beforeEach(() => {
    native.current = null;
    fetchMock.mockClear();
    vi.stubGlobal("fetch", fetchMock);
  });
  afterEach(() => vi.unstubAllGlobals());

  const send = (link: string) => act(async () => native.handlers.get("deep-link-url")!(link));
  const stored = () => localStorage.getItem("kuv_desktop_session_token");

  it("takes the token of the sign-in this program opened, once", async () => {
    const state = beginSignIn();
    mount();
    await send(`vedozi://auth-callback?token=fresh&state=${state}`);
    expect(stored()).toBe("fresh");
    expect(fetchMock).toHaveBeenCalledTimes(1); // the account loads

    // The same state again (a replayed or forged second link) is spent.
    localStorage.removeItem("kuv_desktop_session_token");
    await send(`vedozi://auth-callback?token=other&state=${state}`);
    expect(stored()).toBeNull();
  });

  it.each([
    ["no sign-in is pending", () => "made-up", (s: string) => s],
    ["the state is wrong", () => beginSignIn(), () => "wrong"],
    ["the state is missing", () => beginSignIn(), () => null],
    ["the sign-in has expired", () => beginSignIn(Date.now() - SIGN_IN_TTL_MS - 1), (s: string) => s],
  ])("ignores the token when %s", async (_name, begin, linkState) => {
    const state = linkState(begin());
    mount();
    await send(`vedozi://auth-callback?token=hostile${state === null ? "" : `&state=${state}`}`);
    expect(stored()).toBeNull();
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("never replaces a live session", async () => {
    localStorage.setItem("kuv_desktop_session_token", "live");
    const state = beginSignIn();
    mount();
    await act(async () => {});
    fetchMock.mockClear();
    await send(`vedozi://auth-callback?token=other&state=${state}`);
    expect(stored()).toBe("live");
    expect(fetchMock).not.toHaveBeenCalled();
  });
});
