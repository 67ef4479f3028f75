// @vitest-environment node
import { describe, expect, it } from "vitest";
import { fillSongTemplate, formatTrackTime } from "./song-text";

describe("fillSongTemplate", () => {
  it.each([
    ["Nu speelt: {title} van {artist} · {link}", { title: "Song", artist: "Band", link: "https://x" }, "Nu speelt: Song van Band · https://x"],
    ["Nu speelt: {title} van {artist} · {link}", { title: "Song", artist: "Band" }, "Nu speelt: Song van Band"],
    ["{title} · {artist} ·  ", { title: "A", artist: "" }, "A ·"],
    ["{title}   {album}\n\t{artist}", { title: "A", artist: "B", album: null }, "A B"],
    ["  {user}: {progress} / {duration} ({requester})", { user: "ann", progress: "1:02", duration: 243 }, "ann: 1:02 / 243 ()"],
    ["{title} {unknown} {Title}", { title: "{artist}", artist: "no" }, "{artist} {unknown} {Title}"],
    ["· middle · stays", {}, "· middle · stays"],
  ])("%j with %j gives %j", (text, values, expected) => {
    expect(fillSongTemplate(text, values)).toBe(expected);
  });
});

describe("formatTrackTime", () => {
  it.each([
    [0, "0:00"],
    [999, "0:00"],
    [61_000, "1:01"],
    [243_000, "4:03"],
    [3_600_000 + 5_000, "60:05"],
    [-5_000, "0:00"],
    [NaN, "0:00"],
    [Infinity, "0:00"],
  ])("%d ms is %s", (ms, text) => {
    expect(formatTrackTime(ms)).toBe(text);
  });
});
