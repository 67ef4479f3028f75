// @vitest-environment node
import { describe, expect, it } from "vitest";
import { musicRequestCommands, MusicRequestSettings, MusicRequestsUpdate } from "./music-requests";
import { COMMAND_NAME_MESSAGE, NowPlayingConfig, NowPlayingConfigUpdate } from "./now-playing-config";
import { nowPlayingDesignSchema } from "./now-playing-design";
import { defaultSongRequestPlatforms } from "./song-requests";

const messages = (result: { success: boolean; error?: { issues: Array<{ path: (string | number)[]; message: string }> } }) =>
  result.error?.issues.map((i) => [i.path.join("."), i.message]) ?? [];

describe("NowPlayingConfig", () => {
  it("fills every default for a new server", () => {
    const config = NowPlayingConfig.parse({});
    expect(nowPlayingDesignSchema.safeParse(config.layout).success).toBe(true);
    expect(config.layout.canvas).toEqual({ w: 560, h: 160 });
    const { layout: _layout, ...rest } = config;
    expect(rest).toEqual({
      displayMode: "ALWAYS", popupLengthSeconds: 8, commandPopupEnabled: false, commandPopupName: "!nowplaying",
      popupMidSong: false, reminderMinutes: 0, hideOnScenes: [], pauseBehavior: "HIDE_AFTER", pauseHideSeconds: 15,
      idleBehavior: "HIDE", idleText: "", hideAds: true, censorExplicit: false, sourceOrder: ["SPOTIFY", "EXTERNAL", "MANUAL"],
      manualOverride: null, manualSetAt: null, manualAutoClearMinutes: 0, chatPlatforms: null, chatCommands: ["!song", "!np"],
      lastSongCommand: "!lastsong", replyTemplate: "Nu speelt: {title} van {artist} · {link}",
      replyIdleTemplate: "Er speelt momenteel geen muziek.", replyLastTemplate: "Vorig nummer: {title} van {artist}",
      userCooldownSeconds: 30, globalCooldownSeconds: 5, linkMode: "SPOTIFY", discordChannelId: null, discordOnlyLive: true,
      discordEditSingle: true, obsWsUrl: "ws://127.0.0.1:4455", hasObsPassword: false, obsAudioInput: null, widgetToken: null,
      historyDays: 30, hiddenOnStream: false,
    });
  });

  it.each(["song", "!song", "!now-playing_2", " !np ", "x".repeat(40), `!${"x".repeat(39)}`])("takes the command name %j", (name) => {
    expect(NowPlayingConfig.parse({ chatCommands: [name] }).chatCommands).toEqual([name.trim()]);
  });

  it.each(["", "!", "!!song", "so ng", "sóng", "x".repeat(41), "!song?"])("refuses the command name %j with the Dutch message", (name) => {
    for (const body of [{ chatCommands: [name] }, { commandPopupName: name }]) {
      const result = NowPlayingConfigUpdate.safeParse(body);
      expect(result.success).toBe(false);
      expect(messages(result).map(([, m]) => m)).toContain(COMMAND_NAME_MESSAGE);
    }
  });

  it("takes the default chat platforms as settings of their own", () => {
    expect(NowPlayingConfig.parse({ chatPlatforms: defaultSongRequestPlatforms }).chatPlatforms).toEqual(defaultSongRequestPlatforms);
  });

  it("lets the previous-song command be switched off with an empty name", () => {
    expect(NowPlayingConfig.parse({ lastSongCommand: "" }).lastSongCommand).toBe("");
  });

  it.each([
    ["popupLengthSeconds", 1],
    ["popupLengthSeconds", 8.5],
    ["reminderMinutes", 121],
    ["hideOnScenes", Array(31).fill("Scene")],
    ["hideOnScenes", ["s".repeat(121)]],
    ["pauseHideSeconds", 0],
    ["idleText", "t".repeat(121)],
    ["sourceOrder", []],
    ["sourceOrder", ["SPOTIFY", "SPOTIFY"]],
    ["sourceOrder", ["SPOTIFY", "RADIO"]],
    ["manualAutoClearMinutes", 1441],
    ["chatCommands", ["!a", "!b", "!c", "!d", "!e", "!f"]],
    ["chatPlatforms", { twitch: { enabled: true, reply: true, popup: true } }],
    ["replyTemplate", ""],
    ["replyIdleTemplate", "r".repeat(301)],
    ["userCooldownSeconds", 3601],
    ["linkMode", "YOUTUBE"],
    ["discordChannelId", "12345678901234"],
    ["discordChannelId", "1234567890123456789012345x"],
    ["obsWsUrl", "http://127.0.0.1:4455"],
    ["obsWsUrl", "ws://"],
    ["obsWsUrl", `ws://${"h".repeat(200)}`],
    ["obsWsPassword", "p".repeat(201)],
    ["obsAudioInput", "i".repeat(201)],
    ["historyDays", 0],
    ["layout", { canvas: { w: 10, h: 10 }, elements: [] }],
    ["displayMode", "NEVER"],
  ])("refuses %s = %j", (field, value) => {
    const result = NowPlayingConfigUpdate.safeParse({ [field]: value });
    expect(result.success).toBe(false);
    expect(messages(result)[0][0].split(".")[0]).toBe(field);
  });

  it("takes a partial update as sent, without defaults and without the fields the service sets", () => {
    const update = NowPlayingConfigUpdate.parse({
      obsWsPassword: "secret",
      obsWsUrl: "",
      hideOnScenes: ["BRB"],
      widgetToken: "forged",
      hasObsPassword: true,
      discordChannelId: "123456789012345678",
    });
    expect(update).toEqual({ obsWsPassword: "secret", obsWsUrl: "", hideOnScenes: ["BRB"], discordChannelId: "123456789012345678" });
  });
});

describe("MusicRequestSettings", () => {
  it("fills the listed defaults, commands included", () => {
    const settings = MusicRequestSettings.parse({});
    expect(Object.keys(settings.commands)).toEqual([...musicRequestCommands]);
    expect(Object.entries(settings.commands).map(([id, c]) => `${id} ${c.name} ${c.role} ${c.cooldownSeconds} ${c.enabled ? "on" : "off"}`)).toEqual([
      "play !playsong MODS 0 on",
      "request !sr EVERYONE 60 on",
      "skip !skip MODS 0 on",
      "voteskip !voteskip EVERYONE 0 on",
      "wrongsong !wrongsong EVERYONE 0 on",
      "queue !queue EVERYONE 30 on",
      "pause !pause MODS 0 off",
      "volume !volume BROADCASTER 0 off",
      "approve !approve MODS 0 on",
      "bansong !bansong MODS 0 on",
    ]);
    const { commands: _commands, ...rest } = settings;
    expect(rest).toEqual({
      mode: "AUTO", showInNowPlaying: true, deviceId: null, approval: "NEVER", allowSearch: true, maxDurationSeconds: 480,
      maxQueue: 20, maxPerUser: 2, blockExplicit: false, repeatWindowMinutes: 60, blocked: [], voteskipCount: 5,
      voteskipWindowSeconds: 60, volumeMin: 10, volumeMax: 80, replyPlayed: "▶ {user} zet op: {title} van {artist}",
      replyQueued: "{user}, {title} van {artist} staat op plek {position} (± {wait})",
      replyPending: "{user}, {title} van {artist} wacht op goedkeuring van een mod",
      replyRejected: "{user}, dat nummer kan niet: {reason}",
      replyNoPermission: "{user}, {command} is alleen voor {role}. Gebruik !sr.", rewardOnlyLive: true,
    });
  });

  const command = { name: "!sr", role: "EVERYONE", cooldownSeconds: 60, enabled: true };
  it.each([
    ["a name without !", { commands: { request: { ...command, name: "sr" } } }],
    ["a name of one character", { commands: { request: { ...command, name: "!" } } }],
    ["a name with a space", { commands: { request: { ...command, name: "!s r" } } }],
    ["a name of 31 characters", { commands: { request: { ...command, name: `!${"s".repeat(30)}` } } }],
    ["an unknown role", { commands: { request: { ...command, role: "FOLLOWERS" } } }],
    ["a cooldown of 3601 s", { commands: { request: { ...command, cooldownSeconds: 3601 } } }],
    ["a maximum duration of 29 s", { maxDurationSeconds: 29 }],
    ["a queue of 201", { maxQueue: 201 }],
    ["51 per viewer", { maxPerUser: 51 }],
    ["501 blocked entries", { blocked: Array(501).fill({ kind: "artist", value: "a", label: "a" }) }],
    ["a blocked album", { blocked: [{ kind: "album", value: "a", label: "a" }] }],
    ["a blocked value of 121 characters", { blocked: [{ kind: "track", value: "v".repeat(121), label: "" }] }],
    ["a vote window of 9 s", { voteskipWindowSeconds: 9 }],
    ["a volume above 100", { volumeMax: 101 }],
    ["an answer of 301 characters", { replyQueued: "r".repeat(301) }],
    ["a device id of 101 characters", { deviceId: "d".repeat(101) }],
    ["an unknown mode", { mode: "RADIO" }],
  ])("refuses %s", (_name, settings) => {
    expect(MusicRequestSettings.safeParse(settings).success).toBe(false);
    expect(MusicRequestsUpdate.safeParse({ settings }).success).toBe(false);
  });

  it("takes an update of any subset, a single command field included", () => {
    const body = { paused: true, rewardId: null, settings: { commands: { skip: { enabled: false } }, maxQueue: 5 } };
    expect(MusicRequestsUpdate.parse(body)).toEqual(body);
    expect(MusicRequestsUpdate.safeParse({ rewardId: "r".repeat(65) }).success).toBe(false);
  });
});
