// Spotify music requests: the chat commands, who may use them, and the request settings the
// service keeps per server.
import { z } from "zod";

export const musicRequestCommands = [
  "play",
  "request",
  "skip",
  "voteskip",
  "wrongsong",
  "queue",
  "pause",
  "volume",
  "approve",
  "bansong",
] as const;

export type MusicRequestCommand = (typeof musicRequestCommands)[number];

export type MusicRequestCommandInfo = { title: string; text: string; premium: boolean };

export const musicRequestCommandInfo: Record<MusicRequestCommand, MusicRequestCommandInfo> = {
  play: { title: "Meteen afspelen", text: "Spotify-link of zoekterm, onderbreekt het huidige nummer", premium: true },
  request: { title: "In de wachtrij zetten", text: "Komt na het huidige nummer (volgens de regels hieronder)", premium: false },
  skip: { title: "Nummer overslaan", text: "", premium: true },
  voteskip: { title: "Stemmen om over te slaan", text: "", premium: true },
  wrongsong: { title: "Eigen verzoek weghalen", text: "Haalt je laatste verzoek uit de wachtrij", premium: false },
  queue: { title: "Wachtrij tonen", text: "Volgende 3 nummers in chat", premium: false },
  pause: { title: "Pauze / verder", text: "Tweede woord: !resume", premium: true },
  volume: { title: "Volume instellen", text: "", premium: true },
  approve: { title: "Verzoek goedkeuren", text: "!approve of !approve naam, bij goedkeuring door mods", premium: false },
  bansong: { title: "Nummer blokkeren", text: "Blokkeert het huidige nummer (of een link) voor verzoeken", premium: false },
};

export const musicRequestLevels = ["EVERYONE", "SUBS", "VIPS", "MODS", "BROADCASTER"] as const;

export type MusicRequestLevel = (typeof musicRequestLevels)[number];

export const musicRequestLevelLabels: Record<MusicRequestLevel, string> = {
  EVERYONE: "Iedereen",
  SUBS: "Subs en hoger",
  VIPS: "VIP's en hoger",
  MODS: "Mods",
  BROADCASTER: "Alleen streamer",
};

const int = (min: number, max: number) => z.number().int().min(min).max(max);

const commandSettings = z.object({
  name: z
    .string()
    .min(2)
    .max(30)
    .regex(/^!\S+$/, 'must start with "!" and hold no white space'),
  role: z.enum(musicRequestLevels),
  cooldownSeconds: int(0, 3600),
  enabled: z.boolean(),
});

export type MusicRequestCommandSettings = z.output<typeof commandSettings>;

type Defaults = [name: string, role: MusicRequestLevel, cooldownSeconds: number, enabled: boolean];

const commandDefaults: Record<MusicRequestCommand, Defaults> = {
  play: ["!playsong", "MODS", 0, true],
  request: ["!sr", "EVERYONE", 60, true],
  skip: ["!skip", "MODS", 0, true],
  voteskip: ["!voteskip", "EVERYONE", 0, true],
  wrongsong: ["!wrongsong", "EVERYONE", 0, true],
  queue: ["!queue", "EVERYONE", 30, true],
  pause: ["!pause", "MODS", 0, false],
  volume: ["!volume", "BROADCASTER", 0, false],
  approve: ["!approve", "MODS", 0, true],
  bansong: ["!bansong", "MODS", 0, true],
};

function commandsShape<T extends z.ZodTypeAny>(entry: (c: MusicRequestCommand) => T) {
  return Object.fromEntries(musicRequestCommands.map((c) => [c, entry(c)])) as Record<MusicRequestCommand, T>;
}

const commands = z.object(
  commandsShape((c) => {
    const [name, role, cooldownSeconds, enabled] = commandDefaults[c];
    return commandSettings.default({ name, role, cooldownSeconds, enabled });
  }),
);

const reply = (fallback: string) => z.string().max(300).default(fallback);

export const MusicRequestSettings = z.object({
  commands: commands.default({}),
  mode: z.enum(["AUTO", "QUEUE", "PLAYLIST", "MANUAL"]).default("AUTO"),
  showInNowPlaying: z.boolean().default(true),
  deviceId: z.string().max(100).nullable().default(null),
  approval: z.enum(["NEVER", "VIEWERS", "ALWAYS"]).default("NEVER"),
  allowSearch: z.boolean().default(true),
  maxDurationSeconds: int(30, 3600).default(480),
  maxQueue: int(1, 200).default(20),
  maxPerUser: int(1, 50).default(2),
  blockExplicit: z.boolean().default(false),
  repeatWindowMinutes: int(0, 1440).default(60),
  blocked: z
    .array(z.object({ kind: z.enum(["track", "artist"]), value: z.string().max(120), label: z.string().max(160) }))
    .max(500)
    .default([]),
  voteskipCount: int(1, 500).default(5),
  voteskipWindowSeconds: int(10, 600).default(60),
  volumeMin: int(0, 100).default(10),
  volumeMax: int(0, 100).default(80),
  replyPlayed: reply("▶ {user} zet op: {title} van {artist}"),
  replyQueued: reply("{user}, {title} van {artist} staat op plek {position} (± {wait})"),
  replyPending: reply("{user}, {title} van {artist} wacht op goedkeuring van een mod"),
  replyRejected: reply("{user}, dat nummer kan niet: {reason}"),
  replyNoPermission: reply("{user}, {command} is alleen voor {role}. Gebruik !sr."),
  rewardOnlyLive: z.boolean().default(true),
});

export type MusicRequestSettings = z.output<typeof MusicRequestSettings>;

/**
 * Body of PUT /guilds/{g}/music-requests: any subset, settings included; a command may carry
 * only the fields that changed. Defaults are not filled in, so a save never resets what it left out.
 */
export const MusicRequestsUpdate = z.object({
  enabled: z.boolean().optional(),
  paused: z.boolean().optional(),
  rewardId: z.string().max(64).nullable().optional(),
  settings: MusicRequestSettings.omit({ commands: true })
    .partial()
    .extend({ commands: z.object(commandsShape(() => commandSettings.partial().optional())).optional() })
    .optional(),
});

export type MusicRequestsUpdate = z.output<typeof MusicRequestsUpdate>;
