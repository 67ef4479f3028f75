import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { invoke, listen, type IpcMessage, type KuvIpc } from "./bridge";

// A transport that records posts and lets the test answer them as the program would.
function fakeTransport() {
  const posted: IpcMessage[] = [];
  const ipc: KuvIpc = { post: (m) => posted.push(structuredClone(m)) };
  const reply = (id: number, ok: boolean, value: unknown) => ipc.receive?.({ id, ok, value });
  return { ipc, posted, reply };
}

let fake: ReturnType<typeof fakeTransport>;
beforeEach(() => {
  fake = fakeTransport();
  window.__KUV_IPC__ = fake.ipc;
});
afterEach(() => {
  delete window.__KUV_IPC__;
});

describe("invoke", () => {
  it("posts one call and settles with the reply of the same id", async () => {
    const a = invoke("plugin:app|version");
    const b = invoke("capture_pause", { paused: true });
    const [ma, mb] = fake.posted;
    expect(ma).toMatchObject({ cmd: "plugin:app|version", args: {} });
    expect(mb).toMatchObject({ cmd: "capture_pause", args: { paused: true } });
    expect(ma.id).not.toBe(mb.id);
    // Out of order, with a stray reply for nobody in between.
    fake.reply(mb.id, true, null);
    fake.reply(999999, true, "nobody");
    fake.reply(ma.id, true, "1.26.0");
    await expect(a).resolves.toBe("1.26.0");
    await expect(b).resolves.toBeNull();
  });

  it("rejects with the command's error text", async () => {
    // @ts-expect-error: the program has no such command, so the page cannot name it
    const p = invoke("plugin:window|maximize");
    fake.reply(fake.posted[0].id, false, "Command plugin:window|maximize not allowed by ACL");
    await expect(p).rejects.toBe("Command plugin:window|maximize not allowed by ACL");
  });

  it("a second reply for the same id changes nothing", async () => {
    const p = invoke("plugin:app|name");
    const { id } = fake.posted[0];
    fake.reply(id, true, 1);
    fake.reply(id, false, "late");
    await expect(p).resolves.toBe(1);
  });

  it("rejects at once without a transport, or when posting throws", async () => {
    delete window.__KUV_IPC__;
    await expect(invoke("capture_stop")).rejects.toBe("the native bridge is not available");
    window.__KUV_IPC__ = {
      post: () => {
        throw new Error("gone");
      },
    };
    await expect(invoke("capture_stop")).rejects.toBe("gone");
  });
});

describe("the command map", () => {
  // Checked by the type check (tsc), not at run time: each line below that names the wrong
  // command or arguments must be refused by it.
  it("takes only the program's commands with their own arguments and types their answers", () => {
    const version: Promise<string> = invoke("plugin:app|version");
    const maximized: Promise<boolean> = invoke("plugin:window|is_maximized", { label: "main" });
    const started: Promise<null> = invoke("capture_start", { hwnd: 1, path: "p", url: "u", token: "t" });
    // @ts-expect-error: capture_start's window is `hwnd`
    void invoke("capture_start", { window: 1, path: "p", url: "u", token: "t" });
    // @ts-expect-error: `hwnd` is a number
    void invoke("capture_start", { hwnd: "1", path: "p", url: "u", token: "t" });
    // @ts-expect-error: the token is missing
    void invoke("capture_start", { hwnd: 1, path: "p", url: "u" });
    // @ts-expect-error: capture_pause needs its argument
    void invoke("capture_pause");
    // @ts-expect-error: media_now_playing's flags are camel case
    void invoke("media_now_playing", { only_spotify: true, withArt: false });
    // @ts-expect-error: the version is text
    const wrong: Promise<number> = invoke("plugin:app|version");
    expect(fake.posted.map((m) => m.cmd)).toEqual([
      "plugin:app|version",
      "plugin:window|is_maximized",
      "capture_start",
      "capture_start",
      "capture_start",
      "capture_start",
      "capture_pause",
      "media_now_playing",
      "plugin:app|version",
    ]);
    void [version, maximized, started, wrong];
  });
});

describe("listen", () => {
  it("registers a handler number, delivers its events and unlistens with the event id", async () => {
    const seen: unknown[] = [];
    const p = listen<{ fps: number }>("capture-status", (e) => seen.push(e));
    const call = fake.posted[0];
    expect(call.cmd).toBe("plugin:event|listen");
    const args = call.args as { event: string; target: unknown; handler: number };
    expect(args).toMatchObject({ event: "capture-status", target: { kind: "Any" } });
    fake.reply(call.id, true, 42);
    const unlisten = await p;

    fake.ipc.receive?.({ event: "capture-status", handler: args.handler, eventId: 42, payload: { fps: 30 } });
    fake.ipc.receive?.({ event: "capture-status", handler: args.handler + 1000, eventId: 7, payload: {} });
    expect(seen).toEqual([{ event: "capture-status", id: 42, payload: { fps: 30 } }]);

    const stopped = unlisten();
    const un = fake.posted[1];
    expect(un).toMatchObject({ cmd: "plugin:event|unlisten", args: { event: "capture-status", eventId: 42 } });
    fake.reply(un.id, true, null);
    await stopped;
    fake.ipc.receive?.({ event: "capture-status", handler: args.handler, eventId: 42, payload: { fps: 1 } });
    expect(seen).toHaveLength(1);
    await unlisten(); // twice is harmless and posts nothing more
    expect(fake.posted).toHaveLength(2);
  });

  it("a refused listen rejects and leaves no handler behind", async () => {
    const seen: unknown[] = [];
    const p = listen("x", (e) => seen.push(e));
    const call = fake.posted[0];
    fake.reply(call.id, false, "Command plugin:event|listen not allowed by ACL");
    await expect(p).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    const { handler } = call.args as { handler: number };
    fake.ipc.receive?.({ event: "x", handler, eventId: 1, payload: null });
    expect(seen).toEqual([]);
  });
});
