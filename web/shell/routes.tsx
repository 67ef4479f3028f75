import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import { startMusicShare } from "../now-playing/music-share";

export type PageRoute = { path: string; Page: LazyExoticComponent<ComponentType> };

/** The studio's pages, each loaded on first visit. Add a page here as it lands. */
export const PAGE_ROUTES: PageRoute[] = [
  { path: "overview", Page: lazy(() => import("./pages/HomePage")) },
  { path: "capture", Page: lazy(() => import("../capture/CapturePage")) },
  { path: "song-requests", Page: lazy(() => import("../song-requests/SongRequestsPage")) },
  { path: "now-playing", Page: lazy(() => import("../now-playing/page/NowPlayingPage")) },
  { path: "game-capture", Page: lazy(() => import("../capture/GameCapturePage")) },
];

/** Senders that run on every studio page while the studio is open; each start returns its stop. */
export const STUDIO_SERVICES: Array<() => () => void> = [startMusicShare];
