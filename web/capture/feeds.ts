// The feed model of the studio viewer. A room source (livekit-client in browsers with WebRTC, the
// program's native viewer where the web view has none) fills it; the page's logic reads only this.
import { PLAYER_PREFIX } from "../schemas/capture-sessions";

/** A picture that a tile's video element can show. livekit-client's RemoteVideoTrack fits as is;
 * a native source fills the element in its own way (and may watch its size to scale to it). */
export interface FeedTrack {
  attach(element: HTMLVideoElement): unknown;
  detach(element: HTMLVideoElement): unknown;
}

/** A participant's screen-share publication. */
export interface FeedPublication {
  /** The subscribed picture, or null while it is not (yet) received. */
  track: FeedTrack | null;
  /** As the publisher announced them; null when unknown. */
  width: number | null;
  height: number | null;
}

/** One remote participant of the room. Every text comes from the room: outside input. */
export interface FeedParticipant {
  identity: string;
  name: string;
  attributes: Readonly<Record<string, string>>;
  metadata: string;
  /** "excellent", "good", "poor", "lost" or "unknown"; anything else reads as "unknown". */
  connectionQuality: string;
  screenShare: FeedPublication | null;
}

/**
 * A room as the viewer uses it. `participants` is read after every change notice (joins, leaves,
 * publications, subscriptions, attributes, metadata, connection quality), so a source may build
 * it fresh each time or keep stable objects.
 */
export interface FeedRoom {
  participants(): readonly FeedParticipant[];
  /** Calls `onChange` after any change; returns the function that stops the calls. */
  subscribe(onChange: () => void): () => void;
  /** Resolves once joined; rejects with an Error whose message is shown to the organiser. */
  connect(url: string, token: string): Promise<void>;
  /** Leaves (also a join still under way) and releases every picture. Never throws. */
  disconnect(): void;
  /** Calls `onEnd` once when the joined room ends without a disconnect (the room or the way to
   * it is gone), with the text shown to the organiser; returns the function that stops the call.
   * A source that cannot tell leaves it out. */
  onEnd?(onEnd: (error: Error) => void): () => void;
}

/** What the organiser reads when a joined room ended by itself, for the reason given. */
export const lostView = (reason: string) => `Live view lost (${reason}).`;

export type PlayerFeed = {
  identity: string;
  name: string;
  participant: FeedParticipant;
  track: FeedTrack | null;
  width: number | null;
  height: number | null;
  state: string;
  source: string;
  quality: string;
};

const QUALITIES: ReadonlySet<string> = new Set(["excellent", "good", "poor", "lost", "unknown"]);

function metadataSource(metadata: string): string | undefined {
  if (!metadata) return undefined;
  try {
    const parsed: unknown = JSON.parse(metadata);
    const source = parsed && typeof parsed === "object" ? (parsed as Record<string, unknown>).source : undefined;
    return typeof source === "string" ? source : undefined;
  } catch {
    return undefined;
  }
}

function feedOf(p: FeedParticipant): PlayerFeed {
  const pub = p.screenShare;
  const dims = pub && pub.width && pub.height ? { width: pub.width, height: pub.height } : { width: null, height: null };
  return {
    identity: p.identity,
    name: p.name || p.identity,
    participant: p,
    track: pub?.track ?? null,
    ...dims,
    state: p.attributes.state || (pub ? "live" : "connecting"),
    source: metadataSource(p.metadata) || "browser",
    quality: QUALITIES.has(p.connectionQuality) ? p.connectionQuality : "unknown",
  };
}

const byName = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });

/** The players' streams of a room, sorted by name; without a room, none. */
export function playerFeeds(participants: readonly FeedParticipant[] | null | undefined): PlayerFeed[] {
  if (!participants) return [];
  return participants
    .filter((p) => p.identity.startsWith(PLAYER_PREFIX))
    .map(feedOf)
    .sort((a, b) => byName.compare(a.name, b.name) || (a.identity < b.identity ? -1 : a.identity > b.identity ? 1 : 0));
}
