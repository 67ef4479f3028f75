import { describe, expect, it, vi } from "vitest";
import { ChannelPointRewardBody } from "../../schemas/channel-point-rewards";
import { MusicRequestsUpdate } from "../../schemas/music-requests";
import {
  commandNameFrom,
  createSettingsSaver,
  DEFAULT_SETTINGS,
  queuePositions,
  queueTag,
  readState,
  rewardBody,
  rewardForm,
  type QueueItem,
  type Reward,
} from "./requests";

describe("commandNameFrom", () => {
  it.each([
    ["  !!Song Req  ", "!sr", "!songreq"],
    ["SR2", "!sr", "!sr2"],
    ["sr", "!sr", null],
    ["!SR", "!sr", null],
    ["!", "!sr", null],
    ["   ", "!sr", null],
    ["!!!", "!sr", null],
    ["a", "!sr", "!a"],
    ["my\tcmd\nx", "!sr", "!mycmdx"],
    ["wacht!rij", "!sr", "!wacht!rij"],
  ])("%j with %j stored gives %j", (typed, stored, expected) => {
    expect(commandNameFrom(typed, stored)).toBe(expected);
  });
});

const reward = (actions: Reward["actions"], over: Partial<Reward> = {}): Reward => ({
  id: "rw1",
  title: "Nummer",
  cost: 500,
  isEnabled: true,
  globalCooldownSeconds: null,
  maxPerUserPerStream: null,
  actions,
  ...over,
});

describe("the reward", () => {
  it("starts from the defaults, or from the reward and its request action", () => {
    expect(rewardForm(null)).toEqual({ title: "Kies het volgende liedje", cost: 2500, mode: "QUEUE", refund: true, cooldownSeconds: 300, perUserLimit: 2, enabled: true });
    expect(rewardForm(reward([{ type: "SPOTIFY_REQUEST", mode: "APPROVAL", refundOnFail: false }], { isEnabled: false, globalCooldownSeconds: 120 }))).toEqual({
      title: "Nummer",
      cost: 500,
      mode: "APPROVAL",
      refund: false,
      cooldownSeconds: 120,
      perUserLimit: 0,
      enabled: false,
    });
    expect(rewardForm(reward([{ type: "SOUND" }, { type: "SPOTIFY_REQUEST", mode: "RADIO" }]))).toMatchObject({ mode: "QUEUE", refund: true });
  });

  it("sends the title cut, the cost at least 1, limits of 0 as none and other actions first", () => {
    const form = { ...rewardForm(null), title: `  ${"t".repeat(60)}  `, cost: 0, perUserLimit: 0, cooldownSeconds: 0, mode: "PLAY" as const };
    const existing = reward([{ type: "SOUND", soundId: "s1" }, { type: "SPOTIFY_REQUEST", mode: "QUEUE", refundOnFail: true }, { type: "CHAT", text: "hoi" }]);
    const body = rewardBody(form, existing);
    expect(body).toEqual({
      title: "t".repeat(45),
      cost: 1,
      prompt: "Spotify-link of artiest - titel",
      isUserInputRequired: true,
      isEnabled: true,
      maxPerUserPerStream: null,
      globalCooldownSeconds: null,
      autoFulfill: true,
      actions: [{ type: "SOUND", soundId: "s1" }, { type: "CHAT", text: "hoi" }, { type: "SPOTIFY_REQUEST", mode: "PLAY", refundOnFail: true }],
    });
    expect(ChannelPointRewardBody.safeParse(body).success).toBe(true);
  });

  it.each([
    ["a cost typed as nothing", { cost: NaN }, { cost: 1 }],
    ["a rounded cost and limits", { cost: 99.6, perUserLimit: 3.2, cooldownSeconds: 600 }, { cost: 100, maxPerUserPerStream: 3, globalCooldownSeconds: 600 }],
    ["an emoji title, never cut inside a character", { title: "🎵".repeat(50) }, { title: "🎵".repeat(45) }],
  ])("turns %s into a body Twitch takes", (_name, over, expected) => {
    const body = rewardBody({ ...rewardForm(null), ...over }, null);
    expect(body).toMatchObject(expected);
    expect(ChannelPointRewardBody.safeParse(body).success).toBe(true);
  });
});

const item = (id: string, status: string, over: Partial<QueueItem> = {}): QueueItem => ({
  id,
  status,
  title: `Song ${id}`,
  artist: "Artist",
  artworkUrl: null,
  requestedBy: "kijker",
  via: "CHAT",
  trackId: "",
  durationMs: 0,
  ...over,
});

describe("the queue", () => {
  it.each([
    ["a pending one before two queued", [item("p", "PLAYING"), item("a", "PENDING"), item("b", "QUEUED"), item("c", "QUEUED")], ["–", "2", "3"]],
    ["no playing item", [item("a", "QUEUED"), item("b", "SENT"), item("c", "PENDING")], ["1", "2", "–"]],
    ["nothing", [], []],
  ])("numbers %s", (_name, queue, expected) => {
    expect(queuePositions(queue)).toEqual(expected);
  });

  it.each([
    [item("a", "PENDING"), "wacht op goedkeuring · kijker"],
    [item("a", "SENT"), "naar Spotify · kijker"],
    [item("a", "QUEUED", { via: "REWARD" }), "kanaalpunten · kijker"],
    [item("a", "QUEUED", { via: "DASHBOARD", requestedBy: "" }), "Studio"],
  ])("tags %j as %j", (queued, expected) => {
    expect(queueTag(queued)).toBe(expected);
  });
});

describe("readState", () => {
  it("fills what an answer lacks or gets wrong with defaults", () => {
    const state = readState({
      enabled: "yes",
      settings: { maxQueue: 999, approval: "ALWAYS", commands: { skip: { name: "!next", role: "KINGS" }, play: "x" } },
      spotify: { route: "RADIO", product: "gold" },
      devices: [{ id: "d1", name: "Pc" }, { name: "no id" }, null],
      playlistUrl: "javascript:alert(1)",
      queue: [{ id: "q1", title: 7, artworkUrl: "javascript:x" }, { title: "no id" }],
    })!;
    expect(state.enabled).toBe(false);
    expect(state.settings.maxQueue).toBe(20);
    expect(state.settings.approval).toBe("ALWAYS");
    expect(state.settings.commands.skip).toEqual({ ...DEFAULT_SETTINGS.commands.skip, name: "!next" });
    expect(state.settings.commands.play).toEqual(DEFAULT_SETTINGS.commands.play);
    expect(state.spotify).toMatchObject({ route: "MANUAL", product: null, connected: false });
    expect(state.devices).toEqual([{ id: "d1", name: "Pc", type: "", isActive: false }]);
    expect(state.playlistUrl).toBeNull();
    expect(state.reward).toBeNull();
    expect(state.queue).toEqual([item("q1", "", { title: "7", artist: "", requestedBy: "", via: "" })]);
    expect(readState([])).toBeNull();
  });
});

describe("createSettingsSaver", () => {
  it("sends changes made within the delay as one PUT, commands merged per command", () => {
    vi.useFakeTimers();
    try {
      const put = vi.fn(() => Promise.resolve());
      const saver = createSettingsSaver({ put, onError: () => undefined });
      saver.change({ commands: { request: { name: "!songreq" } } }, 500);
      vi.advanceTimersByTime(400);
      saver.change({ commands: { request: { cooldownSeconds: 10 }, skip: { enabled: false } } }, 500);
      saver.change({ maxQueue: 5 }, 600);
      vi.advanceTimersByTime(599);
      expect(put).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      const body = { settings: { commands: { request: { name: "!songreq", cooldownSeconds: 10 }, skip: { enabled: false } }, maxQueue: 5 } };
      expect(put.mock.calls).toEqual([[body]]);
      expect(MusicRequestsUpdate.parse(body)).toEqual(body);
      saver.change({ approval: "ALWAYS" }, 0);
      expect(put).toHaveBeenLastCalledWith({ settings: { approval: "ALWAYS" } });
    } finally {
      vi.useRealTimers();
    }
  });
});
