import { createContext } from "react";

/** True where the views run live in OBS; false (the default) in any preview. */
export const OverlayLiveContext = createContext<{ live: boolean }>({ live: false });
