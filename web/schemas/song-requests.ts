import { z } from "zod";

export const COMMAND_NAME_MAX = 40;
export const MAX_QUEUE_LENGTH_MAX = 200;

/** A server's song request settings; the service checks the same rules. */
export const SongRequestConfig = z.object({
  enabled: z.boolean(),
  commandName: z
    .string()
    .trim()
    .min(1)
    .max(COMMAND_NAME_MAX)
    .regex(/^!?[a-z0-9_-]+$/i, "may only contain letters, numbers, - and _ (optionally prefixed with !)"),
  maxQueueLength: z.number().int().min(1).max(MAX_QUEUE_LENGTH_MAX),
  subOnlyMode: z.boolean(),
  requireModApproval: z.boolean(),
  overlayWidgetId: z.string().nullable(),
});
export type SongRequestConfig = z.infer<typeof SongRequestConfig>;

/** The first three are the queue, the last three the history. */
export const SongRequestStatus = z.enum(["PENDING", "APPROVED", "PLAYING", "PLAYED", "REJECTED", "SKIPPED"]);
export type SongRequestStatus = z.infer<typeof SongRequestStatus>;

/** Overlay widget types; only the ones the desktop pages act on are listed so far. */
export const WidgetType = z.enum(["MEDIA_SHARE", "NOW_PLAYING"]);
export type WidgetType = z.infer<typeof WidgetType>;

export type ChatPlatformSettings = { enabled: boolean; reply: boolean; popup: boolean };

/** The chat platforms of the now-playing settings before a streamer changes them. */
export const defaultSongRequestPlatforms: Readonly<Record<"twitch" | "kick" | "youtube" | "discord", Readonly<ChatPlatformSettings>>> =
  Object.freeze({
    twitch: Object.freeze({ enabled: true, reply: true, popup: true }),
    kick: Object.freeze({ enabled: true, reply: true, popup: true }),
    youtube: Object.freeze({ enabled: false, reply: true, popup: false }),
    discord: Object.freeze({ enabled: true, reply: true, popup: true }),
  });
