// @vitest-environment node
import { createHash } from "node:crypto";
import type { AddressInfo } from "node:net";
import { afterEach, describe, expect, it } from "vitest";
import { WebSocket, WebSocketServer } from "ws";
import { ObsWebSocketClient } from "./obs";

type Request = { requestType: string; requestId: string; requestData?: Record<string, unknown> };
type Reply = { ok: true; data?: unknown } | { ok: false; code: number; comment?: string };

const b64sha = (s: string) => createHash("sha256").update(s).digest("base64");

/** A small OBS WebSocket 5 server: Hello (with auth when a password is set), Identify, requests. */
async function fakeObs(options: { password?: string; reply?: (r: Request) => Reply | Promise<Reply>; silent?: boolean } = {}) {
  const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise((r) => server.once("listening", r));
  const received: Array<{ op: number; d: Record<string, unknown> }> = [];
  const salt = "c2FsdHNhbHQ=";
  const challenge = "Y2hhbGxlbmdl";
  server.on("connection", (socket) => {
    if (options.silent) return;
    const hello: Record<string, unknown> = { obsWebSocketVersion: "5.5.2", rpcVersion: 1 };
    if (options.password !== undefined) hello.authentication = { challenge, salt };
    socket.send(JSON.stringify({ op: 0, d: hello }));
    socket.on("message", async (raw) => {
      const msg = JSON.parse(String(raw));
      received.push(msg);
      if (msg.op === 1) {
        if (options.password !== undefined) {
          const expected = b64sha(b64sha(options.password + salt) + challenge);
          if (msg.d.authentication !== expected) return socket.close(4009, "Authentication failed.");
        }
        socket.send(JSON.stringify({ op: 2, d: { negotiatedRpcVersion: 1 } }));
      } else if (msg.op === 6) {
        const r = await (options.reply ?? (() => ({ ok: true }) as Reply))(msg.d);
        const requestStatus = r.ok ? { result: true, code: 100 } : { result: false, code: r.code, comment: r.comment };
        socket.send(
          JSON.stringify({
            op: 7,
            d: { requestType: msg.d.requestType, requestId: msg.d.requestId, requestStatus, responseData: r.ok ? (r as { data?: unknown }).data : undefined },
          }),
        );
      }
    });
  });
  const url = `ws://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return { server, url, received, requests: () => received.filter((m) => m.op === 6).map((m) => m.d as unknown as Request) };
}

const servers: WebSocketServer[] = [];
const clients: ObsWebSocketClient[] = [];
afterEach(async () => {
  clients.splice(0).forEach((c) => c.close());
  await Promise.all(servers.splice(0).map((s) => new Promise((r) => s.close(r))));
});

async function setup(options: Parameters<typeof fakeObs>[0] = {}, Socket: new (url: string) => WebSocket = WebSocket) {
  const obs = await fakeObs(options);
  servers.push(obs.server);
  const client = new ObsWebSocketClient(Socket as unknown as typeof globalThis.WebSocket);
  clients.push(client);
  return { obs, client };
}

describe("ObsWebSocketClient connect", () => {
  it("identifies with rpcVersion 1 and no events when OBS wants no password", async () => {
    const { obs, client } = await setup();
    await expect(client.connect(obs.url, "")).resolves.toEqual({ obsVersion: "5.5.2" });
    expect(obs.received[0]).toEqual({ op: 1, d: { rpcVersion: 1, eventSubscriptions: 0 } });
  });

  it("answers the challenge with the standard authentication", async () => {
    const { obs, client } = await setup({ password: "hunter2" });
    await expect(client.connect(obs.url, "hunter2")).resolves.toEqual({ obsVersion: "5.5.2" });
  });

  it.each([
    ["a wrong password (close code 4009)", "wrong"],
    ["no password when OBS asks for one", ""],
  ])("rejects with auth on %s", async (_name, password) => {
    const { obs, client } = await setup({ password: "hunter2" });
    await expect(client.connect(obs.url, password)).rejects.toThrow(/^auth$/);
  });

  it("rejects with unreachable, badUrl and timeout", async () => {
    const { obs, client } = await setup({ silent: true });
    const closed = await fakeObs();
    await new Promise((r) => closed.server.close(r));
    await expect(client.connect(closed.url, "")).rejects.toThrow(/^unreachable$/);
    await expect(client.connect("http://localhost:4455", "")).rejects.toThrow(/^badUrl$/);
    await expect(client.connect("not a url", "")).rejects.toThrow(/^badUrl$/);
    await expect(client.connect(obs.url, "", 200)).rejects.toThrow(/^timeout$/);
  });
});

describe("ObsWebSocketClient requests", () => {
  it("lists scenes in reverse order with the current one", async () => {
    const { obs, client } = await setup({
      reply: () => ({
        ok: true,
        data: { currentProgramSceneName: "Live", scenes: [{ sceneName: "C" }, { sceneName: "B" }, { sceneName: "Live" }] },
      }),
    });
    await client.connect(obs.url, "");
    await expect(client.scenes()).resolves.toEqual({ scenes: ["Live", "B", "C"], current: "Live" });
  });

  it("creates the browser source, or updates it and adds it only to a scene that lacks it", async () => {
    let exists = false;
    const inScene = new Set<string>();
    const { obs, client } = await setup({
      reply: (r) => {
        const scene = String(r.requestData?.sceneName);
        if (r.requestType === "CreateInput") return exists ? { ok: false, code: 601, comment: "exists" } : { ok: true };
        if (r.requestType === "GetSceneItemId") return inScene.has(scene) ? { ok: true, data: { sceneItemId: 1 } } : { ok: false, code: 600, comment: "No scene items were found" };
        if (r.requestType === "CreateSceneItem") inScene.add(scene);
        return { ok: true };
      },
    });
    await client.connect(obs.url, "");
    await expect(client.ensureBrowserSource("Main", "KUV", "https://x/y", 800, 200)).resolves.toBe("created");
    exists = true;
    await expect(client.ensureBrowserSource("Main", "KUV", "https://x/z", 640, 120)).resolves.toBe("updated");
    await expect(client.ensureBrowserSource("Main", "KUV", "https://x/z", 640, 120)).resolves.toBe("updated");
    const settings = { url: "https://x/z", width: 640, height: 120, reroute_audio: true, shutdown: false };
    const create = { sceneName: "Main", inputName: "KUV", inputKind: "browser_source", inputSettings: settings, sceneItemEnabled: true };
    const update = ["SetInputSettings", { inputName: "KUV", inputSettings: settings, overlay: true }];
    const lookUp = ["GetSceneItemId", { sceneName: "Main", sourceName: "KUV" }];
    expect(obs.requests().map((r) => [r.requestType, r.requestData])).toEqual([
      ["CreateInput", { ...create, inputSettings: { ...settings, url: "https://x/y", width: 800, height: 200 } }],
      ["CreateInput", create],
      update,
      lookUp,
      ["CreateSceneItem", { sceneName: "Main", sourceName: "KUV" }],
      ["CreateInput", create],
      update,
      lookUp, // already there: no second copy
    ]);
  });

  it("tells why the source could not be made when it cannot be updated either", async () => {
    const { obs, client } = await setup({
      reply: (r) =>
        r.requestType === "CreateInput"
          ? { ok: false, code: 605, comment: "Your specified input kind is not supported by OBS." }
          : { ok: false, code: 600, comment: "No source was found by the name of `KUV`." },
    });
    await client.connect(obs.url, "");
    await expect(client.ensureBrowserSource("Main", "KUV", "https://x", 1, 1)).rejects.toThrow(/^Your specified input kind is not supported by OBS\.$/);
    expect(obs.requests().map((r) => r.requestType)).toEqual(["CreateInput", "SetInputSettings"]);
  });

  it("rejects with OBS's comment, else the status code", async () => {
    const { obs, client } = await setup({
      reply: (r) => (r.requestType === "GetSceneList" ? { ok: false, code: 207, comment: "Not ready" } : { ok: false, code: 500 }),
    });
    await client.connect(obs.url, "");
    await expect(client.scenes()).rejects.toThrow(/^Not ready$/);
    await expect(client.request("GetVersion")).rejects.toThrow(/^OBS error 500$/);
  });

  it("a late close of the previous socket leaves the new connection's requests alone", async () => {
    // The first socket's close event is held back until the next connection has a request out.
    let releaseClose!: () => void;
    const closeReleased = new Promise<void>((r) => (releaseClose = r));
    let closeHandled!: () => void;
    const oldCloseHandled = new Promise<void>((r) => (closeHandled = r));
    const onclose = Object.getOwnPropertyDescriptor(WebSocket.prototype, "onclose")!;
    class LateClose extends WebSocket {
      constructor(url: string) {
        super(url);
        Object.defineProperty(this, "onclose", {
          get: () => onclose.get!.call(this),
          set: (handler: ((event: unknown) => void) | null) =>
            onclose.set!.call(this, (event: unknown) => void closeReleased.then(() => (handler?.call(this, event), closeHandled()))),
        });
      }
    }
    const { obs: first, client } = await setup({}, LateClose);
    let answer!: () => void;
    const answerNow = new Promise<void>((r) => (answer = r));
    const second = await fakeObs({ reply: async () => (await answerNow, { ok: true, data: { scenes: [{ sceneName: "S" }] } }) });
    servers.push(second.server);

    await client.connect(first.url, "");
    await client.connect(second.url, "");
    const scenes = client.scenes();
    releaseClose();
    await oldCloseHandled;
    answer();
    await expect(scenes).resolves.toEqual({ scenes: ["S"], current: "" });
  });

  it("rejects with Not connected before connecting and after close", async () => {
    const { obs, client } = await setup();
    await expect(client.scenes()).rejects.toThrow(/^Not connected$/);
    await client.connect(obs.url, "");
    client.close();
    await expect(client.scenes()).rejects.toThrow(/^Not connected$/);
  });
});
