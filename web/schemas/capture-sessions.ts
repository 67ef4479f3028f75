import { z } from "zod";

/** The longest session name the service keeps. */
export const MAX_SESSION_NAME = 80;
export const PLAYER_PREFIX = "player:";

/** One player of a session as the service lists them. Fields the page can do without get a
 * harmless default, so one odd entry does not hide the rest of the list. */
export const CaptureParticipant = z.object({
  identity: z.string().min(1),
  discordUserId: z.string().min(1),
  displayName: z.string().catch(""),
  avatarUrl: z.string().nullish().catch(null).transform((v) => v ?? ""),
  team: z.string().nullish().catch(null).transform((v) => v ?? ""),
  source: z.string().catch("browser"),
  approved: z.boolean().catch(false),
});
export type CaptureParticipant = z.output<typeof CaptureParticipant>;

/** A session of GET /guilds/{g}/capture-sessions. A status the page does not know counts as
 * closed: no room is joined and no player can be changed from it. */
export const CaptureSession = z.object({
  id: z.string().min(1),
  name: z.string().catch(""),
  status: z.enum(["open", "closed"]).catch("closed"),
  inviteCode: z.string().catch(""),
  participants: z
    .array(z.unknown())
    .catch([])
    .transform((list) => list.flatMap((p) => {
      const parsed = CaptureParticipant.safeParse(p);
      return parsed.success ? [parsed.data] : [];
    })),
  obsKey: z.string().min(1).optional().catch(undefined),
});
export type CaptureSession = z.output<typeof CaptureSession>;

/** The list answer; entries that are not sessions (no id) are left out. */
export const CaptureSessionList = z.array(z.unknown()).transform((list) =>
  list.flatMap((s) => {
    const parsed = CaptureSession.safeParse(s);
    return parsed.success ? [parsed.data] : [];
  }),
);

/** Body of POST /guilds/{g}/capture-sessions; the service checks the same rules. */
export const CaptureSessionCreate = z.object({ name: z.string().trim().min(1).max(MAX_SESSION_NAME) });
/** Body of PATCH /guilds/{g}/capture-sessions/{id}: sessions can only be ended. */
export const CaptureSessionPatch = z.object({ status: z.literal("closed") });

export const CaptureAccess = z.object({ enabled: z.boolean() });
/** POST capture-sessions/{id}/viewer-token. */
export const ViewerCredentials = z.object({ url: z.string().min(1), token: z.string().min(1) });
/** POST capture-sessions/{id}/obs-key. */
export const ObsKeyAnswer = z.object({ obsKey: z.string().min(1) });
