import { afterEach, describe, expect, it } from "vitest";
import { beginSignIn, finishSignIn, PENDING_SIGN_IN_KEY, withoutQueries } from "./sign-in";

afterEach(() => localStorage.clear());

describe("pending sign-ins", () => {
  it("a sign-in pressed twice finishes from either tab, and then from neither", () => {
    const first = beginSignIn();
    const second = beginSignIn();
    expect(first).not.toBe(second);
    expect(first).toMatch(/^[0-9a-f]{48}$/);
    expect(finishSignIn(first)).toBe(true);
    expect(finishSignIn(first)).toBe(false);
    expect(finishSignIn(second)).toBe(false);
  });

  it.each([["not JSON", "{"], ["not a list", '{"state":"s"}'], ["entries of the wrong shape", '[{"state":1,"expires":"x"},null]']])(
    "stored data that is %s gives no pending sign-in",
    (_name, raw) => {
      localStorage.setItem(PENDING_SIGN_IN_KEY, raw);
      expect(finishSignIn("s")).toBe(false);
      expect(finishSignIn(beginSignIn())).toBe(true);
    },
  );
});

describe("a failure's text", () => {
  it.each([
    ["cannot open https://dash.example/auth/discord?client=desktop&state=9f3a: No application is registered", "cannot open https://dash.example/auth/discord: No application is registered"],
    ["cannot open https://dash.example/auth/discord?state=9f3a#top (error 2)", "cannot open https://dash.example/auth/discord (error 2)"],
    ["cannot open https://dash.example/a#state=9f3a", "cannot open https://dash.example/a"],
    ["cannot open https://dash.example/plain: refused", "cannot open https://dash.example/plain: refused"],
    ["the browser did not start", "the browser did not start"],
  ])("%s", (text, shown) => {
    expect(withoutQueries(text)).toBe(shown);
    expect(withoutQueries(text)).not.toContain("9f3a");
  });
});
