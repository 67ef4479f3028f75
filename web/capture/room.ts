import { useEffect, useMemo, useRef, useState } from "react";
import { failureText } from "./capture";
import { playerFeeds, type FeedRoom, type PlayerFeed } from "./feeds";
import { createNativeRoom } from "./native-room";

export type RoomCredentials = { url: string; token: string };

export const NO_WEBRTC =
  "Live viewing needs WebRTC, which this web view does not have. Open the studio in a browser to watch the players.";

const noWebRtc: FeedRoom = {
  participants: () => [],
  subscribe: () => () => undefined,
  connect: () => Promise.reject(new Error(NO_WEBRTC)),
  disconnect: () => undefined,
};

/** The room of this web view: livekit-client where WebRTC exists (loaded only there); inside the
 * program without it, the program's native viewer; anywhere else one that cannot join. */
export async function createFeedRoom(): Promise<FeedRoom> {
  if (typeof RTCPeerConnection === "undefined") return window.__KUV_IPC__ ? createNativeRoom() : noWebRtc;
  const { createLivekitRoom } = await import("./livekit-room");
  return createLivekitRoom();
}

/**
 * Joins the room of the given credentials and keeps the players' feeds current. The room shows
 * only once joined; new credentials, none, or leaving the view disconnect it.
 */
export function useCaptureRoom(
  credentials: RoomCredentials | null,
  create: () => FeedRoom | Promise<FeedRoom> = createFeedRoom,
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
    let joining: FeedRoom | null = null;
    let stop: () => void = () => {};
    (async () => {
      const made = await createRef.current();
      if (!current) return;
      joining = made;
      stop = made.subscribe(() => {
        if (current) setVersion((v) => v + 1);
      });
      await made.connect(url, token);
      if (current) setRoom(made);
    })().catch((e: unknown) => {
      if (!current) return;
      setError(failureText(e));
      joining?.disconnect();
    });
    return () => {
      current = false;
      stop();
      joining?.disconnect();
    };
  }, [url, token]);

  // `version` counts the room's change notices: the room object stays, its contents change.
  const feeds = useMemo(() => playerFeeds(room?.participants()), [room, version]);
  return { feeds, error };
}
