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

// After a room that was joined ended by itself, the next join waits this long, doubling with each
// further end or failed join up to the most.
export const REJOIN_FIRST_MS = 1000;
export const REJOIN_MOST_MS = 30_000;

type Shown = { room: FeedRoom | null };
const showing = (room: FeedRoom | null) => (s: Shown) => (s.room === room ? s : { room });

/**
 * Joins the room of the given credentials and keeps the players' feeds current. The room shows
 * only once joined; new credentials, none, or leaving the view disconnect it. A joined room that
 * ends by itself shows its text as a failed join does and is joined again, one room at a time.
 */
export function useCaptureRoom(
  credentials: RoomCredentials | null,
  create: () => FeedRoom | Promise<FeedRoom> = createFeedRoom,
): { feeds: PlayerFeed[]; error: string | null } {
  // The room shown, in a record that each of its change notices replaces: the room object stays,
  // its contents change, and the feeds are read again from a new record.
  const [shown, setShown] = useState<Shown>({ room: null });
  const [error, setError] = useState<string | null>(null);
  const createRef = useRef(create);
  createRef.current = create;
  const url = credentials?.url;
  const token = credentials?.token;

  useEffect(() => {
    setShown(showing(null));
    setError(null);
    if (!url || !token) return;
    let current = true;
    let joining: FeedRoom | null = null;
    let stops: Array<() => void> = [];
    let retry: ReturnType<typeof setTimeout> | null = null;
    let ends = 0;

    const leave = () => {
      for (const stop of stops) stop();
      stops = [];
      joining?.disconnect();
      joining = null;
    };
    const joinAgain = () => {
      const delay = Math.min(REJOIN_MOST_MS, REJOIN_FIRST_MS * 2 ** ends++);
      retry = setTimeout(() => {
        retry = null;
        void join(true);
      }, delay);
    };
    const failed = (made: FeedRoom, e: unknown, again: boolean) => {
      if (!current || joining !== made) return;
      setShown(showing(null));
      setError(failureText(e));
      leave();
      if (again) joinAgain();
    };
    const join = async (again: boolean) => {
      let made: FeedRoom | null = null;
      try {
        made = await createRef.current();
        if (!current) return;
        joining = made;
        const room = made;
        stops.push(
          made.subscribe(() => {
            if (current && joining === room) setShown((s) => ({ room: s.room }));
          }),
        );
        if (made.onEnd) stops.push(made.onEnd((e) => failed(room, e, true)));
        await made.connect(url, token);
        if (!current || joining !== made) return;
        setShown(showing(made));
        setError(null);
      } catch (e) {
        if (made) failed(made, e, again);
        else if (current) setError(failureText(e));
      }
    };
    void join(false);
    return () => {
      current = false;
      if (retry !== null) clearTimeout(retry);
      leave();
    };
  }, [url, token]);

  const feeds = useMemo(() => playerFeeds(shown.room?.participants()), [shown]);
  return { feeds, error };
}
