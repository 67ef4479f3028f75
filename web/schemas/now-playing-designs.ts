// Saved now-playing designs (GET, POST /guilds/{g}/now-playing-designs) and the answer of an
// overlay-media upload. Shared by the page and the service double.
import { z } from "zod";
import { nowPlayingDesignSchema } from "./now-playing-design";

export const DESIGN_NAME_MAX = 60;

/** Body of POST: a name and the design under `settings.layout`. */
export const NowPlayingDesignCreate = z.object({
  name: z.string().trim().min(1).max(DESIGN_NAME_MAX),
  settings: z.object({ layout: nowPlayingDesignSchema }),
});

/** A saved design as listed; one whose layout fails the design schema is not one. */
export const NowPlayingSavedDesign = NowPlayingDesignCreate.extend({
  id: z.union([z.string().min(1), z.number()]).transform(String),
  name: z.string().max(200),
});

export type NowPlayingSavedDesign = z.output<typeof NowPlayingSavedDesign>;

/** The saved designs of a list answer that can be read; the others are left out. */
export function readSavedDesigns(list: unknown[]): NowPlayingSavedDesign[] {
  return list.flatMap((item) => {
    const read = NowPlayingSavedDesign.safeParse(item);
    return read.success ? [read.data] : [];
  });
}

export const MEDIA_UPLOAD_TYPES = ["image/png", "image/jpeg", "image/gif", "image/webp", "image/svg+xml"] as const;

/** Answer of POST /guilds/{g}/overlays/media/upload: the stored asset, its URL absolute or relative to the service. */
export const MediaUploadAnswer = z.object({ asset: z.object({ url: z.string().min(1).max(2000) }).passthrough() });
