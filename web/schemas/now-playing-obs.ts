// The now-playing widget's links and placements: a new widget on an overlay, the standalone
// link's token and the test songs sent to open overlays. The service checks the same rules.
import { z } from "zod";
import { WidgetType } from "./song-requests";

const coordinate = z.number().int().min(-100_000).max(100_000);
const size = z.number().int().min(0).max(100_000);

/** Body of POST /guilds/{g}/overlays/{id}/widgets. */
export const NewOverlayWidget = z.object({
  type: WidgetType,
  name: z.string().trim().min(1).max(80),
  x: coordinate,
  y: coordinate,
  width: size,
  height: size,
  zIndex: z.number().int().min(0).max(10_000),
  enabled: z.boolean(),
  settings: z.record(z.unknown()),
});
export type NewOverlayWidget = z.output<typeof NewOverlayWidget>;

/** Answer of POST /guilds/{g}/now-playing/widget-token. */
export const WidgetTokenAnswer = z.object({ widgetToken: z.string().min(1).max(200) });

export const nowPlayingTestKinds = ["change", "popup", "long", "nocover"] as const;

/** Body of POST /guilds/{g}/now-playing/test. */
export const NowPlayingTest = z.object({ kind: z.enum(nowPlayingTestKinds) });
