import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, apiFetch, errorMessage, failureText, REQUEST_TIMEOUT_MS, TimeoutError, UPLOAD_TIMEOUT_MS } from "./api";
import { API_URL_KEY, SESSION_TOKEN_KEY, getApiBaseUrl, getDashboardUrl, getSessionToken, onSessionTokenCleared } from "./config";

function answer(status: number, body: string, statusText = "") {
  return new Response(status === 204 ? null : body, { status, statusText });
}

const fetchMock = vi.fn<typeof fetch>();

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(API_URL_KEY, "http://api.test/");
  fetchMock.mockReset();
  vi.stubGlobal("fetch", fetchMock);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("ApiError texts", () => {
  const validation = {
    error: { formErrors: ["Too many items"], fieldErrors: { name: ["Required"], color: ["Bad colour", "Too long"] } },
  };
  it.each([
    ["text error", 400, "Bad Request", { error: "Name taken" }, "Name taken"],
    ["validation object", 400, "Bad Request", validation, "Too many items; name: Required; color: Bad colour; color: Too long"],
    ["only field errors", 422, "Unprocessable", { error: { formErrors: [], fieldErrors: { a: ["x"] } } }, "a: x"],
    ["empty validation object", 400, "Bad Request", { error: { formErrors: [], fieldErrors: {} } }, "Bad Request"],
    ["error of another type", 500, "Internal Server Error", { error: 42 }, "Internal Server Error"],
    ["no JSON body", 502, "Bad Gateway", undefined, "Bad Gateway"],
    ["array body", 500, "Internal Server Error", [1, 2], "Internal Server Error"],
    ["no status text (HTTP/2)", 503, "", undefined, "HTTP 503"],
    ["413 ignores the body", 413, "Payload Too Large", { error: "big" }, "That is too large to send. Try a smaller file."],
    ["429 ignores the body", 429, "Too Many Requests", { error: "slow down" }, "Too many requests. Wait a moment and try again."],
  ])("%s", (_name, status, statusText, body, expected) => {
    expect(errorMessage(status, statusText, body)).toBe(expected);
  });

  it("uses Dutch fixed texts when the browser language begins with nl", () => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("nl-BE");
    expect(errorMessage(429, "", undefined)).toBe("Te veel verzoeken. Wacht even en probeer het opnieuw.");
    expect(errorMessage(413, "", undefined)).toMatch(/^Dat is te groot/);
  });
});

describe("apiFetch", () => {
  it("sends JSON with the bearer token to the base URL and parses the answer", async () => {
    localStorage.setItem(SESSION_TOKEN_KEY, "tok");
    fetchMock.mockResolvedValue(answer(200, '{"ok":true}'));
    await expect(apiFetch("/auth/me", { method: "POST", body: "{}" })).resolves.toEqual({ ok: true });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("http://api.test/auth/me");
    expect(init?.method).toBe("POST");
    expect(init?.headers).toMatchObject({ "Content-Type": "application/json", Authorization: "Bearer tok" });
  });

  it("leaves the content type to the browser for form data and sends no token when none is stored", async () => {
    fetchMock.mockResolvedValue(answer(200, "{}"));
    await apiFetch("/upload", { method: "POST", body: new FormData() });
    const headers = fetchMock.mock.calls[0][1]?.headers as Record<string, string>;
    expect(headers["Content-Type"]).toBeUndefined();
    expect(headers.Authorization).toBeUndefined();
  });

  it("gives no value for 204", async () => {
    fetchMock.mockResolvedValue(answer(204, ""));
    await expect(apiFetch("/x", { method: "DELETE" })).resolves.toBeUndefined();
  });

  it("removes the token on 401 and throws the service's text", async () => {
    localStorage.setItem(SESSION_TOKEN_KEY, "old");
    fetchMock.mockResolvedValue(answer(401, '{"error":"Session expired"}', "Unauthorized"));
    const error = await apiFetch("/auth/me").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status: 401, message: "Session expired" });
    expect(getSessionToken()).toBeNull();
  });

  // `ends`: the session's listeners hear that the sign-in is gone (the page goes to sign-in).
  it.each([
    ["the token sent is still stored: removed", "old", "old", null, true],
    ["a newer sign-in came in meanwhile: kept", "old", "new", "new", false],
    ["sent without a token, one stored since: kept", null, "new", "new", false],
    ["signed out meanwhile: stays out", "old", null, null, false],
  ])("a 401 when %s", async (_name, sent, storedAtAnswer, after, ends) => {
    if (sent) localStorage.setItem(SESSION_TOKEN_KEY, sent);
    fetchMock.mockImplementation(async () => {
      if (storedAtAnswer) localStorage.setItem(SESSION_TOKEN_KEY, storedAtAnswer);
      else localStorage.removeItem(SESSION_TOKEN_KEY);
      return answer(401, "", "Unauthorized");
    });
    const heard = vi.fn();
    const stop = onSessionTokenCleared(heard);
    await expect(apiFetch("/guilds")).rejects.toMatchObject({ status: 401 });
    stop();
    expect(getSessionToken()).toBe(after);
    expect(heard).toHaveBeenCalledTimes(ends ? 1 : 0);
  });

  describe("time limit", () => {
    // A service that never answers: the request ends only through its signal.
    const silent = () =>
      fetchMock.mockImplementation(
        (_url, init) =>
          new Promise((_resolve, reject) =>
            init?.signal?.addEventListener("abort", () => reject(new DOMException("The operation was aborted.", "AbortError"))),
          ),
      );
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it.each([
      ["a request", {}, REQUEST_TIMEOUT_MS],
      ["an upload", { method: "POST", body: new FormData() }, UPLOAD_TIMEOUT_MS],
      ["a limit of its own", { timeoutMs: 2000 }, 2000],
    ])("%s that gets no answer fails once its limit has passed", async (_name, options, limit) => {
      silent();
      let settled: unknown = "pending";
      void apiFetch("/guilds", options).catch((e: unknown) => (settled = e));
      await vi.advanceTimersByTimeAsync(limit - 1);
      expect(settled).toBe("pending");
      await vi.advanceTimersByTimeAsync(1);
      expect(settled).toBeInstanceOf(TimeoutError);
      expect(settled).toMatchObject({ status: 0, message: "The server did not answer in time. Try again." });
    });

    it("passes the caller's own abort through, not as a time-out, and leaves no timer behind", async () => {
      silent();
      const controller = new AbortController();
      const pending = apiFetch("/guilds", { signal: controller.signal }).catch((e: unknown) => e);
      controller.abort();
      const error = await pending;
      expect(error).toBeInstanceOf(DOMException);
      expect(error).not.toBeInstanceOf(ApiError);
      expect(vi.getTimerCount()).toBe(0);
    });
  });

  it("keeps the token on other failures", async () => {
    localStorage.setItem(SESSION_TOKEN_KEY, "keep");
    fetchMock.mockResolvedValue(answer(500, "<html>oops</html>", "Internal Server Error"));
    await expect(apiFetch("/guilds")).rejects.toMatchObject({ status: 500, message: "Internal Server Error" });
    expect(getSessionToken()).toBe("keep");
  });

  it.each([
    ["a status line only", answer(503, "", "Service Unavailable"), "Opslaan mislukt"],
    ["a body without a message", answer(500, "{}", "Internal Server Error"), "Opslaan mislukt"],
    ["the service's message", answer(400, '{"error":"Naam is te lang"}', "Bad Request"), "Naam is te lang"],
    ["a validation object", answer(400, '{"error":{"fieldErrors":{"name":["te lang"]}}}', "Bad Request"), "name: te lang"],
    ["a fixed text", answer(429, "", "Too Many Requests"), "Too many requests. Wait a moment and try again."],
  ])("failureText of %s: what the service said, else the page's own text", async (_name, reply, shown) => {
    fetchMock.mockResolvedValue(reply);
    const error = await apiFetch("/x").catch((e: unknown) => e);
    expect(failureText(error, "Opslaan mislukt")).toBe(shown);
  });

  it("turns a network failure into status 0 with the fixed text", async () => {
    fetchMock.mockRejectedValue(new TypeError("Failed to fetch"));
    await expect(apiFetch("/guilds")).rejects.toMatchObject({
      status: 0,
      message: "Cannot reach the server. Check your internet connection.",
    });
  });

  it("passes an abort through unchanged", async () => {
    const controller = new AbortController();
    const abort = new DOMException("The operation was aborted.", "AbortError");
    fetchMock.mockImplementation(() => Promise.reject(abort));
    controller.abort();
    await expect(apiFetch("/guilds", { signal: controller.signal })).rejects.toBe(abort);
  });

  it("rejects a successful answer that is not JSON with a clear text", async () => {
    fetchMock.mockResolvedValue(answer(200, "<!doctype html><p>portal</p>"));
    await expect(apiFetch("/guilds")).rejects.toMatchObject({
      status: 200,
      message: "The server sent an answer that could not be read.",
    });
  });
});

describe("endpoints", () => {
  it("prefers stored overrides and falls back to the built-in endpoints", () => {
    localStorage.clear();
    expect(getApiBaseUrl()).toBe("https://api.kuvbot.app");
    expect(getDashboardUrl()).toBe("https://dashboard.kuvbot.app");
    expect(getSessionToken()).toBeNull();
    localStorage.setItem(API_URL_KEY, "http://127.0.0.1:9/");
    localStorage.setItem("kuv_desktop_dashboard_url", "http://dash.test/");
    expect(getApiBaseUrl()).toBe("http://127.0.0.1:9/");
    expect(getDashboardUrl()).toBe("http://dash.test/");
  });
});
