import { Gamepad2, LayoutDashboard, ListMusic, Music, type LucideIcon } from "lucide-react";
import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import { startMusicShare } from "../now-playing/music-share";

/** `nav`: the page's entry in the studio's navigation (label key in `shell`, icon, place). */
export type PageRoute = {
  path: string;
  Page: LazyExoticComponent<ComponentType>;
  nav?: { labelKey: string; icon: LucideIcon; order: number };
};

/** The studio's pages, each loaded on first visit. Add a page here as it lands. */
export const PAGE_ROUTES: PageRoute[] = [
  { path: "overview", Page: lazy(() => import("./pages/HomePage")), nav: { labelKey: "nav.overview", icon: LayoutDashboard, order: 1 } },
  // Reached through invitations only.
  { path: "capture", Page: lazy(() => import("../capture/CapturePage")) },
  {
    path: "song-requests",
    Page: lazy(() => import("../song-requests/SongRequestsPage")),
    nav: { labelKey: "nav.songRequests", icon: ListMusic, order: 3 },
  },
  { path: "now-playing", Page: lazy(() => import("../now-playing/page/NowPlayingPage")), nav: { labelKey: "nav.nowPlaying", icon: Music, order: 4 } },
  { path: "game-capture", Page: lazy(() => import("../capture/GameCapturePage")), nav: { labelKey: "nav.gameCapture", icon: Gamepad2, order: 2 } },
];

/** The navigation's entries, in their order. */
export const NAV_ENTRIES = PAGE_ROUTES.flatMap(({ path, nav }) => (nav ? [{ path, ...nav }] : [])).sort((a, b) => a.order - b.order);

/** Senders that run on every studio page while the studio is open; each start returns its stop. */
export const STUDIO_SERVICES: Array<() => () => void> = [startMusicShare];
