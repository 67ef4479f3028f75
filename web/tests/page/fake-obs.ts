// A small OBS WebSocket 5 server for page tests: the handshake with or without a password, input
// volume meters for the inputs it is given, and the scene and input requests of the browser
// source. It serves real sockets on 127.0.0.1 and, through `attach`, sockets that a test routes
// itself (an address the test cannot listen on).
import { createHash, randomBytes } from "node:crypto";
import type { AddressInfo } from "node:net";
import { WebSocketServer } from "ws";

export type Peer = { send: (text: string) => void; close: (code: number) => void; onMessage: (handler: (text: string) => void) => void; onClose: (handler: () => void) => void };

export type FakeObs = {
  url: string;
  /** Requests of every connection, in order. */
  requests: Array<{ requestType: string; requestData: Record<string, unknown> }>;
  inputs: Map<string, { kind: string; settings: Record<string, unknown> }>;
  sceneItems: Array<{ scene: string; source: string }>;
  /** Sockets open now. */
  open: () => number;
  /** Every Identify that got through, with its event subscriptions. */
  identified: number[];
  attach: (peer: Peer) => void;
  close: () => Promise<void>;
};

const sha256 = (text: string) => createHash("sha256").update(text, "utf8").digest("base64");

export async function startFakeObs({ password = "", meterInputs = [] as string[], scene = "Hoofdscène" } = {}): Promise<FakeObs> {
  const salt = randomBytes(8).toString("base64");
  const challenge = randomBytes(8).toString("base64");
  const expected = password ? sha256(sha256(password + salt) + challenge) : "";
  let openCount = 0;
  const fake: Omit<FakeObs, "url" | "close"> = {
    requests: [],
    inputs: new Map(),
    sceneItems: [],
    open: () => openCount,
    identified: [],
    attach,
  };

  function answer(request: { requestType: string; requestData: Record<string, unknown> }): { ok: true; data?: unknown } | { ok: false; code: number; comment: string } {
    const d = request.requestData ?? {};
    const inputName = String(d.inputName ?? d.sourceName ?? "");
    switch (request.requestType) {
      case "GetSceneList":
        return { ok: true, data: { currentProgramSceneName: scene, scenes: [{ sceneName: scene, sceneIndex: 0 }] } };
      case "CreateInput":
        if (fake.inputs.has(inputName)) return { ok: false, code: 601, comment: "A source already exists by that input name." };
        fake.inputs.set(inputName, { kind: String(d.inputKind), settings: { ...(d.inputSettings as object) } });
        fake.sceneItems.push({ scene: String(d.sceneName), source: inputName });
        return { ok: true, data: { sceneItemId: fake.sceneItems.length } };
      case "SetInputSettings": {
        const input = fake.inputs.get(inputName);
        if (!input) return { ok: false, code: 600, comment: "No source was found by the name of `inputName`." };
        input.settings = { ...input.settings, ...(d.inputSettings as object) };
        return { ok: true };
      }
      case "GetSceneItemId": {
        const at = fake.sceneItems.findIndex((i) => i.scene === d.sceneName && i.source === inputName);
        return at < 0 ? { ok: false, code: 600, comment: "No scene items were found." } : { ok: true, data: { sceneItemId: at + 1 } };
      }
      case "CreateSceneItem":
        fake.sceneItems.push({ scene: String(d.sceneName), source: inputName });
        return { ok: true, data: { sceneItemId: fake.sceneItems.length } };
      default:
        return { ok: false, code: 204, comment: "Your request type is not valid." };
    }
  }

  function attach(peer: Peer): void {
    openCount++;
    let meters: ReturnType<typeof setInterval> | null = null;
    peer.onClose(() => {
      openCount--;
      if (meters) clearInterval(meters);
    });
    const send = (op: number, d: unknown) => peer.send(JSON.stringify({ op, d }));
    send(0, { obsWebSocketVersion: "5.1.0", rpcVersion: 1, ...(password ? { authentication: { challenge, salt } } : {}) });
    peer.onMessage((text) => {
      let message: { op?: number; d?: Record<string, unknown> };
      try {
        message = JSON.parse(text);
      } catch {
        return;
      }
      const d = message.d ?? {};
      if (message.op === 1) {
        if (password && d.authentication !== expected) return peer.close(4009);
        const subscriptions = Number(d.eventSubscriptions ?? 0);
        fake.identified.push(subscriptions);
        send(2, { negotiatedRpcVersion: 1 });
        if (subscriptions & 65536) {
          const event = () =>
            send(5, {
              eventType: "InputVolumeMeters",
              eventIntent: 65536,
              eventData: { inputs: meterInputs.map((inputName) => ({ inputName, inputLevelsMul: [[0.2, 0.3, 0.3]] })) },
            });
          event();
          meters = setInterval(event, 100);
        }
      } else if (message.op === 6) {
        const request = { requestType: String(d.requestType), requestData: (d.requestData ?? {}) as Record<string, unknown> };
        fake.requests.push(request);
        const result = answer(request);
        send(7, {
          requestType: request.requestType,
          requestId: d.requestId,
          requestStatus: result.ok ? { result: true, code: 100 } : { result: false, code: result.code, comment: result.comment },
          ...(result.ok && result.data ? { responseData: result.data } : {}),
        });
      }
    });
  }

  const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise<void>((r) => server.once("listening", () => r()));
  server.on("connection", (socket) =>
    attach({
      send: (text) => socket.send(text),
      close: (code) => socket.close(code),
      onMessage: (handler) => socket.on("message", (data) => handler(String(data))),
      onClose: (handler) => socket.once("close", handler),
    }),
  );
  const { port } = server.address() as AddressInfo;
  return {
    ...fake,
    url: `ws://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((r) => {
        for (const client of server.clients) client.terminate();
        server.close(() => r());
      }),
  };
}
