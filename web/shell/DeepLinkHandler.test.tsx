import { act, render } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router-dom";
import { afterEach, describe, expect, it, vi } from "vitest";
import { onAppEvent } from "./events";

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

  it("stores the token of a sign-in link", async () => {
    native.current = null;
    vi.stubGlobal("fetch", vi.fn(() => new Promise(() => {})));
    mount();
    await act(async () => native.handlers.get("deep-link-url")!("vedozi://auth-callback?token=fresh"));
    expect(localStorage.getItem("kuv_desktop_session_token")).toBe("fresh");
    vi.unstubAllGlobals();
  });
});
