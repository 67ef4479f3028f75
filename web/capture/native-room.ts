// The viewer's room through the program's native viewer, for web views without WebRTC: the
// program joins the room, sends the participants as events and the decoded pictures over a
// loopback WebSocket (address and key from the join's answer), each scaled to the size of the
// tile that shows it. A tile draws on a canvas put in place of its video element, and each
// picture is answered once handled, so the program never gets ahead of the page.
import { z } from "zod";
import { invoke, listen, type UnlistenFn } from "../shell/bridge";
import { lostView, type FeedParticipant, type FeedRoom, type FeedTrack } from "./feeds";

const ROOM_EVENT = "capture-viewer://room";
const ENDED_EVENT = "capture-viewer://ended";
// u32 session, u32 picture, u32 width, u32 height, f64 received at (ms), then RGBA rows.
const HEADER_BYTES = 24;
const TILES_DELAY_MS = 100;
const DRAWN = new Uint8Array([1]);

const NativeParticipant = z.object({
  identity: z.string(),
  name: z.string(),
  attributes: z.record(z.string()),
  metadata: z.string(),
  connectionQuality: z.string(),
  screenShare: z
    .object({ width: z.number().nullable(), height: z.number().nullable(), picture: z.number().nullable() })
    .nullable(),
});
type NativeParticipant = z.infer<typeof NativeParticipant>;
const Joined = z.object({ session: z.number(), pictures: z.string(), participants: z.array(NativeParticipant) });
const RoomChange = z.object({ session: z.number(), participants: z.array(NativeParticipant) });
const Ended = z.object({ session: z.number(), reason: z.string().optional() });
// The program's own words when the page's picture connection goes.
const PICTURES_ENDED = "the picture connection ended";

type TileSize = { width: number; height: number };
/** A tile's canvas with the number of pictures drawn on it, for tests and benchmarks. */
type CountedCanvas = HTMLCanvasElement & { framesDrawn?: number };

/** One subscribed screen share: draws every picture on the canvases of the tiles showing it. */
class NativeTrack implements FeedTrack {
  private readonly canvases = new Map<HTMLVideoElement, HTMLCanvasElement>();
  private readonly observer: ResizeObserver | null;

  constructor(
    readonly picture: number,
    private readonly onSize: () => void,
  ) {
    this.observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => this.onSize());
  }

  attach(video: HTMLVideoElement): void {
    if (this.canvases.has(video)) return;
    const canvas = document.createElement("canvas");
    canvas.className = video.className;
    canvas.dataset.testid = "feed-canvas";
    canvas.width = 0;
    canvas.height = 0;
    video.style.display = "none";
    video.after(canvas);
    this.canvases.set(video, canvas);
    this.observer?.observe(canvas);
    this.onSize();
  }

  detach(video: HTMLVideoElement): void {
    const canvas = this.canvases.get(video);
    if (!canvas) return;
    this.canvases.delete(video);
    this.observer?.unobserve(canvas);
    canvas.remove();
    video.style.display = "";
    this.onSize();
  }

  /** The largest tile showing this track, in device pixels; null when none is shown. */
  size(): TileSize | null {
    let best: TileSize | null = null;
    const ratio = window.devicePixelRatio || 1;
    for (const canvas of this.canvases.values()) {
      const width = Math.round(canvas.clientWidth * ratio);
      const height = Math.round(canvas.clientHeight * ratio);
      if (width > 0 && height > 0 && (!best || width * height > best.width * best.height)) best = { width, height };
    }
    return best;
  }

  draw(width: number, height: number, rgba: Uint8ClampedArray): void {
    const image = new ImageData(rgba, width, height);
    for (const canvas of this.canvases.values()) {
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
      }
      // An unaccelerated canvas: each picture is a fresh upload, and WebKit's accelerated canvas
      // crashed its web process with several tiles drawing this way (measured in Xvfb).
      canvas.getContext("2d", { willReadFrequently: true })?.putImageData(image, 0, 0);
      // Counted as a property: changing an attribute would make the page restyle each time.
      (canvas as CountedCanvas).framesDrawn = ((canvas as CountedCanvas).framesDrawn ?? 0) + 1;
    }
  }

  release(): void {
    for (const video of [...this.canvases.keys()]) this.detach(video);
    this.observer?.disconnect();
  }
}

function failure(e: unknown): Error {
  return e instanceof Error ? e : new Error(typeof e === "string" ? e : String(e));
}

export function createNativeRoom(): FeedRoom {
  const listeners = new Set<() => void>();
  const endings = new Set<(error: Error) => void>();
  const tracks = new Map<number, NativeTrack>();
  const stops: Array<Promise<UnlistenFn>> = [];
  let participants: FeedParticipant[] = [];
  let session = 0;
  let socket: WebSocket | null = null;
  let left = false;
  let ended = false;
  let tilesTimer: ReturnType<typeof setTimeout> | null = null;

  const notify = () => {
    for (const l of [...listeners]) l();
  };
  // Once, after the join and before any disconnect: the owner shows it and may join again.
  const end = (reason: string) => {
    if (left || ended || !session) return;
    ended = true;
    const error = new Error(lostView(reason));
    for (const e of [...endings]) e(error);
  };

  const sendTiles = () => {
    tilesTimer = null;
    if (left || !session) return;
    const tiles: Array<{ picture: number } & TileSize> = [];
    for (const track of tracks.values()) {
      const size = track.size();
      if (size) tiles.push({ picture: track.picture, ...size });
    }
    invoke("plugin:capture-viewer|tiles", { session, tiles }).catch(() => undefined);
  };
  // Tiles change size in bursts (a resize, a new focus): one message for each burst.
  const tilesChanged = () => {
    if (tilesTimer === null) tilesTimer = setTimeout(sendTiles, TILES_DELAY_MS);
  };

  const trackFor = (picture: number) => {
    let track = tracks.get(picture);
    if (!track) {
      track = new NativeTrack(picture, tilesChanged);
      tracks.set(picture, track);
    }
    return track;
  };

  const show = (list: NativeParticipant[]) => {
    const kept = new Set<number>();
    participants = list.map((p) => {
      const share = p.screenShare;
      if (share?.picture) kept.add(share.picture);
      return {
        identity: p.identity,
        name: p.name,
        attributes: p.attributes,
        metadata: p.metadata,
        connectionQuality: p.connectionQuality,
        screenShare: share ? { track: share.picture ? trackFor(share.picture) : null, width: share.width, height: share.height } : null,
      };
    });
    for (const [picture, track] of tracks) {
      if (!kept.has(picture)) {
        track.release();
        tracks.delete(picture);
      }
    }
    notify();
  };

  const draw = (data: unknown) => {
    if (!(data instanceof ArrayBuffer) || data.byteLength < HEADER_BYTES) return;
    const header = new DataView(data, 0, HEADER_BYTES);
    if (header.getUint32(0, true) !== session) return;
    const track = tracks.get(header.getUint32(4, true));
    const width = header.getUint32(8, true);
    const height = header.getUint32(12, true);
    if (!track || data.byteLength !== HEADER_BYTES + width * height * 4) return;
    track.draw(width, height, new Uint8ClampedArray(data, HEADER_BYTES));
  };
  const onPicture = (message: MessageEvent) => {
    draw(message.data);
    // Done with it: the program sends the next picture only after this.
    socket?.send(DRAWN);
  };

  const disconnect = () => {
    if (left) return;
    left = true;
    if (tilesTimer !== null) clearTimeout(tilesTimer);
    if (session) invoke("plugin:capture-viewer|leave", { session }).catch(() => undefined);
    socket?.close();
    socket = null;
    for (const stop of stops) stop.then((unlisten) => unlisten()).catch(() => undefined);
    for (const track of tracks.values()) track.release();
    tracks.clear();
    participants = [];
  };

  return {
    participants: () => participants,
    subscribe(onChange) {
      listeners.add(onChange);
      return () => listeners.delete(onChange);
    },
    async connect(url, token) {
      stops.push(
        listen(ROOM_EVENT, (e) => {
          const change = RoomChange.safeParse(e.payload);
          if (!left && change.success && change.data.session === session) show(change.data.participants);
        }),
        listen(ENDED_EVENT, (e) => {
          const news = Ended.safeParse(e.payload);
          if (left || !news.success || news.data.session !== session) return;
          show([]);
          end(news.data.reason ?? "the room ended");
        }),
      );
      let answer: unknown;
      try {
        await Promise.all(stops);
        answer = await invoke("plugin:capture-viewer|join", { url, token });
      } catch (e) {
        throw failure(e);
      }
      const joined = Joined.safeParse(answer);
      if (!joined.success) throw new Error("the native viewer answered something unexpected");
      if (left) {
        invoke("plugin:capture-viewer|leave", { session: joined.data.session }).catch(() => undefined);
        return;
      }
      session = joined.data.session;
      socket = new WebSocket(joined.data.pictures);
      socket.binaryType = "arraybuffer";
      socket.onmessage = onPicture;
      // The program leaves the room when this connection goes (or never opens), so does the page.
      socket.onclose = () => end(PICTURES_ENDED);
      show(joined.data.participants);
      tilesChanged();
    },
    disconnect,
    onEnd(onEnd) {
      endings.add(onEnd);
      return () => endings.delete(onEnd);
    },
  };
}
