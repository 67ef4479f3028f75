import { describe, expect, it } from "vitest";
import { clampTeam, joinBody, joinPath, nextSelection, readKnownGames, readStatus, type GameWindow } from "./capture";

const w = (hwnd: number) => ({ hwnd }) as GameWindow;

describe("capture page rules", () => {
  it.each([
    ["kept while listed", [w(1), w(2)], 2, 2],
    ["gone: the first", [w(3), w(1)], 2, 3],
    ["none yet: the first", [w(5)], null, 5],
    ["empty list: none", [], 2, null],
  ])("selection %s", (_name, list, selected, expected) => {
    expect(nextSelection(list, selected)).toBe(expected);
  });

  it("keeps the team to 40 UTF-16 units without splitting a character, and leaves a blank one out", () => {
    expect(clampTeam("a".repeat(45))).toBe("a".repeat(40));
    expect(clampTeam("a".repeat(39) + "😀b")).toBe("a".repeat(39));
    expect(clampTeam(null)).toBe("");
    expect(joinBody("v1", " \t ")).toEqual({ consentVersion: "v1", source: "app" });
    expect(joinBody("v1", " Red ")).toEqual({ consentVersion: "v1", source: "app", team: "Red" });
  });

  it("encodes the code as one path segment and refuses dot segments", () => {
    expect(joinPath("AB/../C?D")).toBe("/capture/join/AB%2F..%2FC%3FD");
    expect(joinPath("..")).toBeNull();
    expect(joinPath("")).toBeNull();
  });

  it("keeps only [pattern, name] pairs of the known games, and nothing from an answer that is no list", () => {
    expect(readKnownGames({ games: [["a.exe", "A"], ["b.exe"], ["c", "C", "x"], { p: 1 }, ["d/", 5], ["e/", "E"]] })).toEqual([
      ["a.exe", "A"],
      ["e/", "E"],
    ]);
    expect(readKnownGames({ games: "nope" })).toEqual([]);
    expect(readKnownGames(null)).toEqual([]);
  });

  it("reads capture-status payloads and refuses what is not one", () => {
    expect(readStatus({ state: "ended", fps: 0, width: 0, height: 0, message: "ClientInitiated" })).toEqual({
      state: "ended",
      fps: 0,
      width: 0,
      height: 0,
      message: "ClientInitiated",
    });
    expect(readStatus({ state: "live", fps: -3, width: "1920" })).toMatchObject({ fps: 0, width: 0, message: null });
    expect(readStatus({ state: "dancing" })).toBeNull();
    expect(readStatus("live")).toBeNull();
  });
});
