import { useEffect, useRef } from "react";
import { useNavigate } from "react-router-dom";
import { parseDeepLink } from "./deep-link";
import { emitAppEvent } from "./events";
import { invoke, subscribe } from "./native";
import { useSession } from "./session";

// The same link can arrive twice (the plug-in's notification and deep-link-url, or a repeated
// cold-start read); a repeat within this window is the same link, not a new one.
const REPEAT_MS = 3000;

/** Handles vedozi links: at start (the plug-in's current link) and from later launches. */
export function DeepLinkHandler() {
  const navigate = useNavigate();
  const { acceptToken } = useSession();
  const latest = useRef({ navigate, acceptToken });
  latest.current = { navigate, acceptToken };
  const seen = useRef(new Map<string, number>());

  useEffect(() => {
    const handle = (raw: unknown) => {
      if (typeof raw !== "string") return;
      const now = Date.now();
      const last = seen.current.get(raw);
      seen.current.set(raw, now);
      if (last !== undefined && now - last < REPEAT_MS) return;
      const action = parseDeepLink(raw);
      switch (action.kind) {
        case "route":
          latest.current.navigate(action.to);
          break;
        case "event":
          emitAppEvent(action.name, action.connected);
          break;
        case "token":
          latest.current.acceptToken(action.token, action.state);
          break;
        case "none":
          break;
      }
    };
    const handleAll = (payload: unknown) => {
      if (Array.isArray(payload)) payload.forEach(handle);
      else handle(payload);
    };
    invoke("plugin:deep-link|get_current", {}).then(handleAll, () => undefined);
    const stopLink = subscribe("deep-link-url", handleAll);
    const stopNew = subscribe("deep-link://new-url", handleAll);
    return () => {
      stopLink();
      stopNew();
    };
  }, []);

  return null;
}
