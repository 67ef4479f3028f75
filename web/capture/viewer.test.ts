import { describe, expect, it } from "vitest";
import { CaptureSessionList } from "../schemas/capture-sessions";
import { playerFeeds, type FeedParticipant, type FeedTrack } from "./feeds";
import { gridColumns, inviteLink, obsGridLink, obsPlayerLink, stateKey } from "./viewer";

const track: FeedTrack = { attach: () => undefined, detach: () => undefined };

const player = (over: Partial<FeedParticipant> = {}): FeedParticipant => ({
  identity: "player:1",
  name: "Ana",
  attributes: {},
  metadata: "",
  connectionQuality: "good",
  screenShare: null,
  ...over,
});

describe("feed grid", () => {
  it.each([
    [1, 2, 1],
    [2, 2, 1],
    [3, 3, 2],
    [5, 3, 2],
    [6, 4, 2],
    [9, 4, 3],
    [10, 4, 3],
    [11, 5, 3],
    [16, 6, 3],
    [0, 1, 1],
  ])("%i feeds: %i columns alone, %i beside a focused feed", (n, alone, beside) => {
    expect(gridColumns(n, false)).toBe(alone);
    expect(gridColumns(n, true)).toBe(beside);
  });
});

describe("playerFeeds", () => {
  it("keeps only players, falls back to the identity for a name and sorts by name", () => {
    const feeds = playerFeeds([
      player({ identity: "player:3", name: "émile" }),
      player({ identity: "viewer:9", name: "Aaron" }),
      player({ identity: "player:2", name: "" }),
      player({ identity: "player:1", name: "Zoë" }),
      player({ identity: "player:4", name: "bob" }),
      player({ identity: "player:5", name: "Player 10" }),
      player({ identity: "player:6", name: "Player 9" }),
    ]);
    expect(feeds.map((f) => f.name)).toEqual(["bob", "émile", "Player 9", "Player 10", "player:2", "Zoë"]);
    expect(playerFeeds(null)).toEqual([]);
  });

  it.each([
    ["no publication, no attribute", player(), "connecting", null],
    ["a publication, no attribute", player({ screenShare: { track: null, width: 1280, height: 720 } }), "live", null],
    ["the attribute wins", player({ attributes: { state: "paused" }, screenShare: { track, width: 1280, height: 720 } }), "paused", track],
    ["an empty attribute counts as none", player({ attributes: { state: "" }, screenShare: { track, width: null, height: null } }), "live", track],
  ])("state: %s", (_name, p, state, expectedTrack) => {
    const [feed] = playerFeeds([p]);
    expect(feed.state).toBe(state);
    expect(feed.track).toBe(expectedTrack);
  });

  it.each([
    ["", "browser"],
    ["not json {", "browser"],
    ["null", "browser"],
    ['"app"', "browser"],
    ['{"source": 5}', "browser"],
    ['{"source": "app"}', "app"],
    ['{"source": "web"}', "web"],
  ])("metadata %j gives source %s", (metadata, source) => {
    expect(playerFeeds([player({ metadata })])[0].source).toBe(source);
  });

  it("reads dimensions and quality, and unknown words as unknown", () => {
    const [a] = playerFeeds([player({ connectionQuality: "lost", screenShare: { track, width: 1920, height: 1080 } })]);
    expect([a.width, a.height, a.quality]).toEqual([1920, 1080, "lost"]);
    const [b] = playerFeeds([player({ connectionQuality: "<b>great</b>", screenShare: { track: null, width: 0, height: 1080 } })]);
    expect([b.width, b.height, b.quality]).toEqual([null, null, "unknown"]);
  });

  it.each([
    ["no feed", undefined, "state.offline"],
    ["no picture yet", { track: null, state: "live" }, "state.connecting"],
    ["live", { track, state: "live" }, "state.live"],
    ["paused", { track, state: "paused" }, "state.paused"],
    ["waiting", { track, state: "waiting" }, "state.connecting"],
    ["a word the page does not know", { track, state: "__proto__" }, "state.connecting"],
  ])("state text of %s", (_name, feed, key) => {
    expect(stateKey(feed as Parameters<typeof stateKey>[0])).toBe(key);
  });
});

describe("links", () => {
  it.each(["https://dash.example", "https://dash.example/"])("from %s have one slash between base and path", (base) => {
    expect(inviteLink(base, "AB12CD")).toBe("https://dash.example/capture/AB12CD");
    expect(obsGridLink(base, "cs_1", "k-1")).toBe("https://dash.example/broadcast/cs_1/grid?k=k-1");
    expect(obsPlayerLink(base, "cs_1", "123", "k-1")).toBe("https://dash.example/broadcast/cs_1/player/123?k=k-1");
  });

  it("keeps what the service sent inside its own segment", () => {
    expect(obsPlayerLink("https://d.example", "a/b", "../x", "k&y=1")).toBe("https://d.example/broadcast/a%2Fb/player/..%2Fx?k=k%26y%3D1");
  });
});

describe("service answers", () => {
  it("reads sessions that lack fields with safe defaults and leaves out what is no session or player", () => {
    const read = CaptureSessionList.parse([
      { id: "a", name: "Cup", status: "open", inviteCode: "AB", participants: [{ identity: "player:1", discordUserId: "1" }, { displayName: "no ids" }] },
      { id: "b", status: "archived" },
      { name: "no id" },
      "junk",
    ]);
    expect(read).toEqual([
      {
        id: "a",
        name: "Cup",
        status: "open",
        inviteCode: "AB",
        participants: [{ identity: "player:1", discordUserId: "1", displayName: "", avatarUrl: "", team: "", source: "browser", approved: false }],
      },
      { id: "b", name: "", status: "closed", inviteCode: "", participants: [] },
    ]);
    expect(CaptureSessionList.safeParse({ sessions: [] }).success).toBe(false);
  });
});
