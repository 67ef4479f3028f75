// The viewer's room through livekit-client, for web views that have WebRTC (Chromium, WebView2).
import { DisconnectReason, Room, RoomEvent, Track, type RemoteParticipant } from "livekit-client";
import { lostView, type FeedParticipant, type FeedRoom } from "./feeds";

// Each of these only makes the page rebuild its feeds.
const EVENTS = [
  RoomEvent.ParticipantConnected,
  RoomEvent.ParticipantDisconnected,
  RoomEvent.TrackSubscribed,
  RoomEvent.TrackUnsubscribed,
  RoomEvent.TrackPublished,
  RoomEvent.TrackUnpublished,
  RoomEvent.TrackStreamStateChanged,
  RoomEvent.ParticipantAttributesChanged,
  RoomEvent.ParticipantMetadataChanged,
  RoomEvent.ConnectionQualityChanged,
] as const;

function feedParticipant(p: RemoteParticipant): FeedParticipant {
  const pub = p.getTrackPublication(Track.Source.ScreenShare);
  return {
    identity: p.identity,
    name: p.name ?? "",
    attributes: p.attributes ?? {},
    metadata: p.metadata ?? "",
    connectionQuality: p.connectionQuality,
    screenShare: pub
      ? { track: pub.videoTrack ?? null, width: pub.dimensions?.width ?? null, height: pub.dimensions?.height ?? null }
      : null,
  };
}

/** The protocol's name of a disconnect reason in the words the native viewer uses: ROOM_DELETED
 * reads "RoomDeleted". */
function reasonName(reason: DisconnectReason | undefined): string {
  const name = DisconnectReason[reason ?? DisconnectReason.UNKNOWN_REASON] ?? "UNKNOWN_REASON";
  return name.toLowerCase().replace(/(^|_)([a-z])/g, (_, _sep, c: string) => c.toUpperCase());
}

/**
 * A failed join leaves its engine behind with a once-a-second timer running (livekit-client starts
 * it with the first offer; an engine that never joined counts itself closed, so its close() stops
 * nothing, and the room then makes a new engine). The timer's owner is private to the library:
 * reached with care here, and the page test notices when that changes.
 */
function stopTuning(engine: unknown): void {
  const lossy = (engine as { lossyChannel?: { stopThresholdTuning?: () => void } } | undefined)?.lossyChannel;
  lossy?.stopThresholdTuning?.();
}

export function createLivekitRoom(): FeedRoom {
  // Adaptive streaming sends each tile the layer its size needs; every publisher keeps all its
  // layers (no dynacast), since OBS and other viewers watch the same players.
  const room = new Room({ adaptiveStream: true, dynacast: false });
  let joined = false;
  let leaving = false;
  return {
    participants: () => [...room.remoteParticipants.values()].map(feedParticipant),
    subscribe(onChange) {
      for (const event of EVENTS) room.on(event, onChange);
      return () => {
        for (const event of EVENTS) room.off(event, onChange);
      };
    },
    async connect(url, token) {
      const attempt = room.engine;
      try {
        await room.connect(url, token);
      } catch (e) {
        stopTuning(attempt);
        throw e;
      }
      joined = true;
    },
    disconnect() {
      leaving = true;
      room.disconnect().catch(() => undefined);
    },
    // livekit-client reconnects by itself; a disconnect it reports after the join is the end of
    // the room or of the way to it (a failed join is the connect's own error).
    onEnd(onEnd) {
      const ended = (reason?: DisconnectReason) => {
        if (joined && !leaving) onEnd(new Error(lostView(reasonName(reason))));
      };
      room.on(RoomEvent.Disconnected, ended);
      return () => {
        room.off(RoomEvent.Disconnected, ended);
      };
    },
  };
}
