// The server's now-playing settings (GET and PUT /guilds/{g}/now-playing-config).
import { z } from "zod";
import { nowPlayingDesignSchema } from "./now-playing-design";
import { npDesignTemplates } from "./now-playing-templates";
import { defaultSongRequestPlatforms } from "./song-requests";

export const COMMAND_NAME_MESSAGE = "mag alleen letters, cijfers, - en _ bevatten (optioneel met ! ervoor)";

/** A chat command name: letters, digits, "-" and "_", optionally after one "!". */
export const nowPlayingCommandName = z
  .string()
  .trim()
  .min(1, COMMAND_NAME_MESSAGE)
  .max(40, COMMAND_NAME_MESSAGE)
  .regex(/^!?[a-z0-9_-]+$/i, COMMAND_NAME_MESSAGE);

export const nowPlayingSources = ["SPOTIFY", "EXTERNAL", "MANUAL"] as const;
type ChatPlatformId = keyof typeof defaultSongRequestPlatforms;
export const chatPlatformIds = Object.keys(defaultSongRequestPlatforms) as ChatPlatformId[];

const int = (min: number, max: number) => z.number().int().min(min).max(max);
const reply = (fallback: string) => z.string().min(1).max(300).default(fallback);

const chatPlatform = z.object({ enabled: z.boolean(), reply: z.boolean(), popup: z.boolean() });

function parsesAsUrl(text: string): boolean {
  try {
    new URL(text);
    return true;
  } catch {
    return false;
  }
}

const obsUrl = z
  .string()
  .trim()
  .max(200)
  .refine((v) => v === "" || (/^wss?:\/\//i.test(v) && parsesAsUrl(v)), 'must be a "ws://" or "wss://" address');

export const NowPlayingConfig = z.object({
  layout: nowPlayingDesignSchema.default(() => npDesignTemplates[0].build()),
  displayMode: z.enum(["ALWAYS", "POPUP", "CHANGE", "COMMAND"]).default("ALWAYS"),
  popupLengthSeconds: int(2, 120).default(8),
  commandPopupEnabled: z.boolean().default(false),
  commandPopupName: nowPlayingCommandName.default("!nowplaying"),
  popupMidSong: z.boolean().default(false),
  reminderMinutes: int(0, 120).default(0),
  hideOnScenes: z.array(z.string().max(120)).max(30).default([]),
  pauseBehavior: z.enum(["SHOW", "HIDE_AFTER", "HIDE"]).default("HIDE_AFTER"),
  pauseHideSeconds: int(1, 600).default(15),
  idleBehavior: z.enum(["HIDE", "LAST", "TEXT"]).default("HIDE"),
  idleText: z.string().max(120).default(""),
  hideAds: z.boolean().default(true),
  censorExplicit: z.boolean().default(false),
  sourceOrder: z
    .array(z.enum(nowPlayingSources))
    .min(1)
    .max(3)
    .refine((list) => new Set(list).size === list.length, "a source may appear only once")
    .default([...nowPlayingSources]),
  manualOverride: z.record(z.unknown()).nullable().default(null),
  manualSetAt: z.union([z.string(), z.number()]).nullable().default(null),
  manualAutoClearMinutes: int(0, 1440).default(0),
  chatPlatforms: z
    .object(Object.fromEntries(chatPlatformIds.map((id) => [id, chatPlatform])) as Record<ChatPlatformId, typeof chatPlatform>)
    .nullable()
    .default(null),
  chatCommands: z.array(nowPlayingCommandName).max(5).default(["!song", "!np"]),
  lastSongCommand: z.union([z.literal(""), nowPlayingCommandName]).default("!lastsong"),
  replyTemplate: reply("Nu speelt: {title} van {artist} · {link}"),
  replyIdleTemplate: reply("Er speelt momenteel geen muziek."),
  replyLastTemplate: reply("Vorig nummer: {title} van {artist}"),
  userCooldownSeconds: int(0, 3600).default(30),
  globalCooldownSeconds: int(0, 3600).default(5),
  linkMode: z.enum(["SPOTIFY", "SONGLINK", "NONE"]).default("SPOTIFY"),
  discordChannelId: z
    .string()
    .regex(/^\d{15,25}$/, "must be a Discord channel id")
    .nullable()
    .default(null),
  discordOnlyLive: z.boolean().default(true),
  discordEditSingle: z.boolean().default(true),
  obsWsUrl: obsUrl.default("ws://127.0.0.1:4455"),
  // Write-only: sent to change it, never answered.
  obsWsPassword: z.string().max(200).optional(),
  hasObsPassword: z.boolean().default(false),
  obsAudioInput: z.string().max(200).nullable().default(null),
  widgetToken: z.string().nullable().default(null),
  historyDays: int(1, 365).default(30),
  hiddenOnStream: z.boolean().default(false),
});

export type NowPlayingConfig = z.output<typeof NowPlayingConfig>;

/** Body of PUT: only the changed fields; what the service sets itself is not taken from the page. */
export const NowPlayingConfigUpdate = NowPlayingConfig.omit({
  manualOverride: true,
  manualSetAt: true,
  hasObsPassword: true,
  widgetToken: true,
}).partial();

export type NowPlayingConfigUpdate = z.output<typeof NowPlayingConfigUpdate>;
