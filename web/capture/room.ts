import { useEffect, useMemo, useRef, useState } from "react";
import { failureText } from "./capture";
import { playerFeeds, type FeedRoom, type PlayerFeed } from "./feeds";
import { createLivekitRoom } from "./livekit-room";

export type RoomCredentials = { url: string; token: string };

export const NO_WEBRTC =
  "Live viewing needs WebRTC, which this web view does not have. Open the studio in a browser to watch the players.";

/** The room of this web view: livekit-client where WebRTC exists, else (for now) one that cannot join. */
export function createFeedRoom(): FeedRoom {
  if (typeof RTCPeerConnection !== "undefined") return createLivekitRoom();
  return {
    participants: () => [],
    subscribe: () => () => undefined,
    connect: () => Promise.reject(new Error(NO_WEBRTC)),
    disconnect: () => undefined,
  };
}

/**
 * Joins the room of the given credentials and keeps the players' feeds current. The room shows
 * only once joined; new credentials, none, or leaving the view disconnect it.
 */
export function useCaptureRoom(
  credentials: RoomCredentials | null,
  create: () => FeedRoom = createFeedRoom,
): { feeds: PlayerFeed[]; error: string | null } {
  const [room, setRoom] = useState<FeedRoom | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [version, setVersion] = useState(0);
  const createRef = useRef(create);
  createRef.current = create;
  const url = credentials?.url;
  const token = credentials?.token;

  useEffect(() => {
    setRoom(null);
    setError(null);
    if (!url || !token) return;
    let current = true;
    const joining = createRef.current();
    const stop = joining.subscribe(() => {
      if (current) setVersion((v) => v + 1);
    });
    joining.connect(url, token).then(
      () => {
        if (current) setRoom(joining);
      },
      (e: unknown) => {
        if (!current) return;
        setError(failureText(e));
        joining.disconnect();
      },
    );
    return () => {
      current = false;
      stop();
      joining.disconnect();
    };
  }, [url, token]);

  // `version` counts the room's change notices: the room object stays, its contents change.
  const feeds = useMemo(() => playerFeeds(room?.participants()), [room, version]);
  return { feeds, error };
}
