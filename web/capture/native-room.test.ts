import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { IpcMessage, KuvIpc } from "../shell/bridge";
import { createNativeRoom } from "./native-room";

// The program's side as the page sees it: a transport answering the viewer's commands, and the
// picture socket.
class FakeSocket {
  static last: FakeSocket | null = null;
  binaryType = "";
  onmessage: ((m: MessageEvent) => void) | null = null;
  onclose: (() => void) | null = null;
  sent: unknown[] = [];
  closed = false;
  constructor(readonly url: string) {
    FakeSocket.last = this;
  }
  send(data: unknown) {
    this.sent.push(data);
  }
  close() {
    this.closed = true;
  }
}

function program() {
  const posted: IpcMessage[] = [];
  const listening = new Map<number, { event: string; handler: number }>();
  let joinAnswer: { ok: boolean; value: unknown } = { ok: true, value: null };
  const ipc: KuvIpc = {
    post(m) {
      posted.push(structuredClone(m));
      const args = m.args as Record<string, unknown>;
      let reply = { ok: true, value: null as unknown };
      if (m.cmd === "plugin:event|listen") {
        listening.set(listening.size + 1, { event: String(args.event), handler: Number(args.handler) });
        reply = { ok: true, value: listening.size };
      } else if (m.cmd === "plugin:capture-viewer|join") {
        reply = joinAnswer;
      }
      queueMicrotask(() => ipc.receive?.({ id: m.id, ...reply }));
    },
  };
  const emit = (event: string, payload: unknown) => {
    for (const [eventId, l] of listening) if (l.event === event) ipc.receive?.({ event, handler: l.handler, eventId, payload });
  };
  const commands = (name: string) => posted.filter((m) => m.cmd === name).map((m) => m.args);
  return { ipc, emit, commands, answerJoin: (a: typeof joinAnswer) => (joinAnswer = a) };
}

const player = (picture: number | null, over: Record<string, unknown> = {}) => ({
  identity: "player:1",
  name: "Ana",
  attributes: { state: "live" },
  metadata: '{"source":"app"}',
  connectionQuality: "good",
  screenShare: { width: 1920, height: 1080, picture },
  ...over,
});

let fake: ReturnType<typeof program>;
beforeEach(() => {
  fake = program();
  window.__KUV_IPC__ = fake.ipc;
  (globalThis as unknown as { WebSocket: unknown }).WebSocket = FakeSocket;
});
afterEach(() => {
  delete window.__KUV_IPC__;
});

describe("the native viewer's room", () => {
  it("joins through the program, follows its session's changes and keeps one track per picture", async () => {
    fake.answerJoin({ ok: true, value: { session: 3, pictures: "ws://127.0.0.1:9/key/3", participants: [player(null)] } });
    const room = createNativeRoom();
    let changes = 0;
    room.subscribe(() => changes++);
    await room.connect("ws://lk", "viewer-token");
    expect(fake.commands("plugin:capture-viewer|join")).toEqual([{ url: "ws://lk", token: "viewer-token" }]);
    expect(FakeSocket.last?.url).toBe("ws://127.0.0.1:9/key/3");
    expect(room.participants()[0]).toMatchObject({ identity: "player:1", screenShare: { track: null, width: 1920, height: 1080 } });

    fake.emit("capture-viewer://room", { session: 3, participants: [player(7)] });
    const track = room.participants()[0].screenShare?.track;
    expect(track).not.toBeNull();
    fake.emit("capture-viewer://room", { session: 3, participants: [player(7, { name: "Ana B" })] });
    expect(room.participants()[0].screenShare?.track).toBe(track); // the tile's video stays attached
    // Another session's news, and answers that are not the model, change nothing.
    fake.emit("capture-viewer://room", { session: 2, participants: [] });
    fake.emit("capture-viewer://room", { session: 3, participants: [{ identity: 5 }] });
    expect(room.participants()).toHaveLength(1);
    const before = changes;
    fake.emit("capture-viewer://ended", { session: 3, reason: "ParticipantRemoved" });
    expect(room.participants()).toEqual([]);
    expect(changes).toBe(before + 1);

    // Every message on the socket is answered, drawn or not, so the program sends the next.
    FakeSocket.last?.onmessage?.({ data: new ArrayBuffer(4) } as MessageEvent);
    expect(FakeSocket.last?.sent).toHaveLength(1);

    const socket = FakeSocket.last!;
    room.disconnect();
    expect(fake.commands("plugin:capture-viewer|leave")).toEqual([{ session: 3 }]);
    expect(socket.closed).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.commands("plugin:event|unlisten")).toHaveLength(2);
  });

  it("rejects with the program's text, and leaves a join that ends after a disconnect", async () => {
    fake.answerJoin({ ok: false, value: "connect: the room said no" });
    await expect(createNativeRoom().connect("ws://lk", "t")).rejects.toThrow("connect: the room said no");

    fake.answerJoin({ ok: true, value: { session: 4, pictures: "ws://x/4", participants: [] } });
    FakeSocket.last = null;
    const room = createNativeRoom();
    const joining = room.connect("ws://lk", "t");
    room.disconnect();
    await joining;
    expect(fake.commands("plugin:capture-viewer|leave")).toEqual([{ session: 4 }]);
    expect(FakeSocket.last).toBeNull();
  });

  it("tells its owner once when the picture connection or the room ends after the join, never after a disconnect", async () => {
    const joined = (session: number) => fake.answerJoin({ ok: true, value: { session, pictures: `ws://x/${session}`, participants: [player(7)] } });

    // The picture connection goes: the program leaves the room, and the owner hears why.
    joined(5);
    const first = createNativeRoom();
    const endings: string[] = [];
    first.onEnd?.((e) => endings.push(e.message));
    await first.connect("ws://lk", "t");
    FakeSocket.last?.onclose?.();
    FakeSocket.last?.onclose?.();
    fake.emit("capture-viewer://ended", { session: 5, reason: "the picture connection ended" });
    expect(endings).toEqual(["Live view lost (the picture connection ended)."]);

    // The program ends the room (its own reason, or the room's).
    joined(6);
    const second = createNativeRoom();
    const told: string[] = [];
    const stop = second.onEnd?.((e) => told.push(e.message));
    await second.connect("ws://lk", "t");
    fake.emit("capture-viewer://ended", { session: 5, reason: "another session" });
    expect(told).toEqual([]);
    fake.emit("capture-viewer://ended", { session: 6, reason: "the picture connection did not open" });
    expect(told).toEqual(["Live view lost (the picture connection did not open)."]);
    expect(second.participants()).toEqual([]);
    stop?.();

    // A room that was left says nothing more.
    joined(7);
    const third = createNativeRoom();
    const quiet: string[] = [];
    third.onEnd?.((e) => quiet.push(e.message));
    await third.connect("ws://lk", "t");
    const socket = FakeSocket.last!;
    third.disconnect();
    socket.onclose?.();
    fake.emit("capture-viewer://ended", { session: 7, reason: "RoomDeleted" });
    expect(quiet).toEqual([]);
  });
});
