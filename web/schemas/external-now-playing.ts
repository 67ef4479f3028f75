import { z } from "zod";

/** The longest track or position the service keeps: 24 hours in milliseconds. */
export const MAX_TRACK_MS = 86_400_000;
export const MAX_TEXT = 300;
export const MAX_PLAYER = 80;
export const MAX_URL = 2_000;
export const MAX_ARTWORK_DATA = 280_000;
export const ARTWORK_DATA_PATTERN = /^data:image\/(png|jpeg|webp|bmp);base64,/;

const trackTime = z.number().int().min(0).max(MAX_TRACK_MS).default(0);
const link = z.string().max(MAX_URL).url().nullable().optional();

/** Body of POST /guilds/{g}/now-playing/external; the service checks the same rules. */
export const ExternalNowPlayingPush = z.object({
  playing: z.boolean(),
  title: z.string().trim().max(MAX_TEXT).default(""),
  artist: z.string().trim().max(MAX_TEXT).default(""),
  album: z.string().trim().max(MAX_TEXT).nullable().optional(),
  artworkUrl: link,
  artworkData: z
    .string()
    .max(MAX_ARTWORK_DATA)
    .regex(ARTWORK_DATA_PATTERN, "must be a png, jpeg, webp or bmp data URL")
    .nullable()
    .optional(),
  durationMs: trackTime,
  progressMs: trackTime,
  player: z.string().trim().max(MAX_PLAYER).default(""),
  url: link,
});

/** What a sender may write (defaults left out). */
export type ExternalNowPlayingPushInput = z.input<typeof ExternalNowPlayingPush>;
/** What the service reads after trimming and defaults. */
export type ExternalNowPlayingPush = z.output<typeof ExternalNowPlayingPush>;
