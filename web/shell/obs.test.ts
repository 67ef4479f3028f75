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
async function fakeObs(options: { password?: string; reply?: (r: Request) => Reply; silent?: boolean } = {}) {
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
    socket.on("message", (raw) => {
      const msg = JSON.parse(String(raw));
      received.push(msg);
      if (msg.op === 1) {
        if (options.password !== undefined) {
          const expected = b64sha(b64sha(options.password + salt) + challenge);
          if (msg.d.authentication !== expected) return socket.close(4009, "Authentication failed.");
        }
        socket.send(JSON.stringify({ op: 2, d: { negotiatedRpcVersion: 1 } }));
      } else if (msg.op === 6) {
        const r = (options.reply ?? (() => ({ ok: true })))(msg.d);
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

async function setup(options: Parameters<typeof fakeObs>[0] = {}) {
  const obs = await fakeObs(options);
  servers.push(obs.server);
  const client = new ObsWebSocketClient(WebSocket as unknown as typeof globalThis.WebSocket);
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

  it("creates the browser source, or updates it and adds it to the scene when creating fails", async () => {
    let exists = false;
    const { obs, client } = await setup({
      reply: (r) => {
        if (r.requestType === "CreateInput") return exists ? { ok: false, code: 601, comment: "exists" } : { ok: true };
        if (r.requestType === "CreateSceneItem") return { ok: false, code: 600, comment: "already in scene" };
        return { ok: true };
      },
    });
    await client.connect(obs.url, "");
    await expect(client.ensureBrowserSource("Main", "KUV", "https://x/y", 800, 200)).resolves.toBe("created");
    exists = true;
    await expect(client.ensureBrowserSource("Main", "KUV", "https://x/z", 640, 120)).resolves.toBe("updated");
    const settings = { url: "https://x/z", width: 640, height: 120, reroute_audio: true, shutdown: false };
    expect(obs.requests().map((r) => [r.requestType, r.requestData])).toEqual([
      ["CreateInput", { sceneName: "Main", inputName: "KUV", inputKind: "browser_source", inputSettings: { ...settings, url: "https://x/y", width: 800, height: 200 }, sceneItemEnabled: true }],
      ["CreateInput", { sceneName: "Main", inputName: "KUV", inputKind: "browser_source", inputSettings: settings, sceneItemEnabled: true }],
      ["SetInputSettings", { inputName: "KUV", inputSettings: settings, overlay: true }],
      ["CreateSceneItem", { sceneName: "Main", sourceName: "KUV" }],
    ]);
  });

  it("rejects with OBS's comment, else the status code", async () => {
    const { obs, client } = await setup({
      reply: (r) => (r.requestType === "GetSceneList" ? { ok: false, code: 207, comment: "Not ready" } : { ok: false, code: 500 }),
    });
    await client.connect(obs.url, "");
    await expect(client.scenes()).rejects.toThrow(/^Not ready$/);
    await expect(client.request("GetVersion")).rejects.toThrow(/^OBS error 500$/);
  });

  it("rejects with Not connected before connecting and after close", async () => {
    const { obs, client } = await setup();
    await expect(client.scenes()).rejects.toThrow(/^Not connected$/);
    await client.connect(obs.url, "");
    client.close();
    await expect(client.scenes()).rejects.toThrow(/^Not connected$/);
  });
});
