// The one place the page takes the design renderer from.
export { NowPlayingCanvas, liveProgressMs, type AudioLevelSource, type NowPlayingTrack } from "../canvas";
