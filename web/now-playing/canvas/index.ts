// The now-playing design renderer.
export { NowPlayingCanvas, canvasScale, type NowPlayingCanvasProps, type NowPlayingEditor } from "./NowPlayingCanvas";
export { isElementVisible, type AudioLevelSource, type RenderContext } from "./context";
export { liveProgressMs, useTrackProgress, type NowPlayingTrack } from "./track";
export { useCoverColor, pickCoverColor, withAlpha, mixColor, resolveColor } from "./colors";
