// The body of a Twitch channel-point reward as the service creates or updates it on Twitch.
import { z } from "zod";

export const rewardRequestModes = ["QUEUE", "PLAY", "APPROVAL"] as const;

export type RewardRequestMode = (typeof rewardRequestModes)[number];

/** What the bot does with a redemption; actions of other kinds belong to other features. */
export const RewardAction = z.union([
  z.object({ type: z.literal("SPOTIFY_REQUEST"), mode: z.enum(rewardRequestModes), refundOnFail: z.boolean() }),
  z
    .object({ type: z.string().min(1).max(40).refine((t) => t !== "SPOTIFY_REQUEST", "SPOTIFY_REQUEST needs mode and refundOnFail") })
    .passthrough(),
]);

export const ChannelPointRewardBody = z.object({
  // Twitch's own limits; the title counts characters, not UTF-16 units.
  title: z
    .string()
    .trim()
    .min(1)
    .refine((t) => [...t].length <= 45, "at most 45 characters"),
  cost: z.number().int().min(1).max(2_147_483_647),
  prompt: z.string().max(200),
  isUserInputRequired: z.boolean(),
  isEnabled: z.boolean(),
  maxPerUserPerStream: z.number().int().min(1).nullable(),
  globalCooldownSeconds: z.number().int().min(1).max(604_800).nullable(),
  autoFulfill: z.boolean(),
  actions: z.array(RewardAction).max(20),
});

export type ChannelPointRewardBody = z.output<typeof ChannelPointRewardBody>;
