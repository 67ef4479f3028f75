import { afterEach, describe, expect, it, vi } from "vitest";
import { copyToClipboard } from "./clipboard";
import { OBS_SETTINGS_KEY, loadObsSettings, saveObsSettings } from "./obs";

const DEFAULTS = { url: "ws://localhost:4455", password: "" };

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("OBS settings", () => {
  it.each([
    ["nothing stored", null, DEFAULTS],
    ["not JSON", "{url:", DEFAULTS],
    ["JSON of another shape", "[1,2]", DEFAULTS],
    ["only a password", '{"password":"pw"}', { url: DEFAULTS.url, password: "pw" }],
    ["wrong types", '{"url":5,"password":null}', DEFAULTS],
    ["both", '{"url":"ws://10.0.0.2:4455","password":"x"}', { url: "ws://10.0.0.2:4455", password: "x" }],
  ])("%s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(OBS_SETTINGS_KEY, stored);
    expect(loadObsSettings()).toEqual(expected);
  });

  it("saves as JSON and ignores storage errors", () => {
    saveObsSettings({ url: "ws://obs:1", password: "p" });
    expect(loadObsSettings()).toEqual({ url: "ws://obs:1", password: "p" });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => saveObsSettings(DEFAULTS)).not.toThrow();
  });
});

describe("copyToClipboard", () => {
  it("uses the Clipboard API, and the copy command when that is refused", async () => {
    const writeText = vi.fn().mockRejectedValue(new Error("denied")).mockResolvedValueOnce(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const exec = vi.fn().mockReturnValue(true);
    Object.defineProperty(document, "execCommand", { value: exec, configurable: true });
    await expect(copyToClipboard("a")).resolves.toBe(true);
    expect(exec).not.toHaveBeenCalled();
    await expect(copyToClipboard("b")).resolves.toBe(true);
    expect(exec).toHaveBeenCalledWith("copy");
    exec.mockReturnValue(false);
    await expect(copyToClipboard("c")).resolves.toBe(false);
    expect(document.querySelectorAll("textarea")).toHaveLength(0);
  });
});
