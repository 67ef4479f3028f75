// @vitest-environment node
import { createHash } from "node:crypto";
import type { AddressInfo } from "node:net";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WebSocket, WebSocketServer, type WebSocket as ServerSocket } from "ws";
import { connectObsAudio, disconnectObsAudio, meterToLevel, obsAudioStatus, readAudioLevel, subscribeObsAudio } from "./obs-audio";

const b64sha = (s: string) => createHash("sha256").update(s).digest("base64");
const meters = (inputs: unknown) => ({ op: 5, d: { eventType: "InputVolumeMeters", eventIntent: 65536, eventData: { inputs } } });
const status = () => obsAudioStatus().status;

// vi.waitFor moves fake clocks on; these waits must not, so they keep the real timer.
const realSetTimeout = globalThis.setTimeout;
async function until(check: () => boolean, what: string, timeout = 10_000) {
  const end = Date.now() + timeout;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => realSetTimeout(r, 5));
  }
}
const waitForStatus = (s: string) => until(() => status() === s, `status ${s} (now ${status()})`);

afterEach(() => {
  disconnectObsAudio();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("meterToLevel", () => {
  it.each([
    [1, 1],
    [0.5, 0.8885],
    [0.1, 0.6296],
    [0.002, 0],
    [0.001, 0],
    [0, 0],
    [-1, 0],
    [NaN, 0],
    [4, 1],
  ])("%d gives %d", (m, level) => {
    expect(meterToLevel(m)).toBeCloseTo(level, 3);
  });
});

/** A socket that the test drives by hand: what the page sends is kept, what OBS says is fed in. */
class ScriptedSocket {
  static last: ScriptedSocket | null = null;
  readyState = 1;
  sent: unknown[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: { code: number }) => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(readonly url: string) {
    ScriptedSocket.last = this;
  }
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.readyState = 3;
  }
  receive(message: unknown) {
    this.onmessage?.({ data: typeof message === "string" ? message : JSON.stringify(message) });
  }
}

describe("levels from scripted meter events", () => {
  let socket: ScriptedSocket;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["performance", "setTimeout", "clearTimeout"] });
    vi.stubGlobal("WebSocket", ScriptedSocket);
    connectObsAudio("ws://obs", "", null);
    socket = ScriptedSocket.last!;
    socket.receive({ op: 0, d: { rpcVersion: 1 } });
    socket.receive({ op: 2, d: { negotiatedRpcVersion: 1 } });
  });

  const frame = 1 / 60;
  const tone = (mul: number) => socket.receive(meters([{ inputName: "Tone", inputLevelsMul: [[mul / 2, mul, mul]] }]));

  it("is silent and not live before OBS identifies the page", () => {
    connectObsAudio("ws://other", "", null);
    ScriptedSocket.last!.receive({ op: 0, d: {} });
    ScriptedSocket.last!.receive(meters([{ inputName: "Tone", inputLevelsMul: [[1, 1]] }]));
    expect(readAudioLevel(frame)).toEqual({ level: 0, beat: 0, live: false });
  });

  it("attacks fast, releases slowly, beats once per rise and falls silent on stale meters", () => {
    tone(0.5); // level 0.8885
    const r4 = (v: number) => Math.round(v * 1e4) / 1e4;
    const steps: Array<[string, () => void, number, number]> = [
      // what happens, then the level and beat the next frame reads
      ["first loud frame", () => {}, 0.4887, 1 - 4 * frame],
      ["second loud frame: no new beat while one sounds", () => {}, 0.7086, 1 - 8 * frame],
      ["a quiet meter: release at 0.12 a frame", () => tone(0.001), 0.6236, 1 - 12 * frame],
      ["still quiet", () => tone(0.001), 0.5487, 1 - 16 * frame],
    ];
    for (const [name, act, level, beat] of steps) {
      act();
      const got = readAudioLevel(frame);
      expect({ name, live: got.live, level: r4(got.level), beat: r4(got.beat) }).toEqual({ name, live: true, level, beat: r4(beat) });
    }

    // The beat falls to 0 and a loud meter on a low average strikes again.
    for (let i = 0; i < 20; i++) readAudioLevel(frame);
    expect(readAudioLevel(frame).beat).toBe(0);
    tone(0.5);
    expect(readAudioLevel(frame).beat).toBeCloseTo(1 - 4 * frame, 6);

    // A long step catches up in one go.
    expect(readAudioLevel(1).level).toBeCloseTo(0.8885, 3);

    // Meters stop: 500 ms later the reading still counts, 501 ms later it is silence.
    vi.advanceTimersByTime(500);
    expect(readAudioLevel(1).level).toBeCloseTo(0.8885, 3);
    vi.advanceTimersByTime(1);
    expect(readAudioLevel(1).level).toBe(0);
  });

  it("does not trigger a beat below a quarter or when the sound is steady", () => {
    tone(0.005); // level 0.148: loud against the average, but below a quarter
    expect(readAudioLevel(frame).beat).toBe(0);
    tone(0.5);
    for (let i = 0; i < 200; i++) readAudioLevel(frame); // the average catches up
    tone(0.5);
    expect(readAudioLevel(frame).beat).toBe(0);
  });

  it("reads the peak, else the magnitude, over every channel and input", () => {
    socket.receive(
      meters([
        { inputName: "Mic", inputLevelsMul: [[0.9], [0.01, 0.1, 0.1]] },
        { inputName: "Music", inputLevelsMul: [[0.9, 0.5, 0.5], ["x", "y"], []] },
      ]),
    );
    expect(readAudioLevel(1).level).toBeCloseTo(meterToLevel(0.9), 4);
  });

  it("ignores bad messages and keeps the last good reading", () => {
    const told = vi.fn();
    subscribeObsAudio(told);
    tone(0.5);
    told.mockClear();
    const bad: unknown[] = [
      "not json",
      "",
      "null",
      "[1,2]",
      { op: "5" },
      { op: 5 },
      meters(Array.from({ length: 100_000 }, (_, i) => ({ inputName: `in${i}`, inputLevelsMul: [[1, 1]] }))),
      { op: 5, d: { eventType: "SceneChanged", eventData: { inputs: [{ inputName: "x" }] } } },
    ];
    for (const message of bad) socket.receive(message);
    expect(told).not.toHaveBeenCalled();
    expect(obsAudioStatus()).toEqual({ status: "live", inputs: ["Tone"] });
    expect(readAudioLevel(1).level).toBeCloseTo(0.8885, 3);

    // A meter event without a list of inputs lists none.
    for (const eventData of [undefined, { inputs: "many" }]) {
      tone(0.5);
      socket.receive({ op: 5, d: { eventType: "InputVolumeMeters", eventData } });
      expect(obsAudioStatus().inputs).toEqual([]);
      expect(readAudioLevel(1).level).toBe(0);
    }

    // Entries of the wrong shape count for nothing; their well-formed neighbours still do.
    socket.receive(
      meters([null, 7, { inputName: 3, inputLevelsMul: [[1, 1]] }, { inputName: "Tone", inputLevelsMul: "loud" }, { inputName: "Mic" }]),
    );
    expect(obsAudioStatus().inputs).toEqual(["Tone", "Mic"]);
    expect(readAudioLevel(1).level).toBe(0);
  });
});

/** A small OBS WebSocket 5 server for the fault cases; meters are sent by the test. */
async function fakeObs(options: { password?: string; port?: number } = {}) {
  const server = new WebSocketServer({ host: "127.0.0.1", port: options.port ?? 0 });
  await new Promise((r) => server.once("listening", r));
  const sockets: ServerSocket[] = [];
  const identifies: Array<Record<string, unknown>> = [];
  const closed: number[] = [];
  const salt = "c2FsdA==";
  const challenge = "Y2hhbGxlbmdl";
  server.on("connection", (socket) => {
    sockets.push(socket);
    socket.on("close", () => closed.push(sockets.indexOf(socket)));
    const auth = options.password === undefined ? {} : { authentication: { salt, challenge } };
    socket.send(JSON.stringify({ op: 0, d: { obsWebSocketVersion: "5.1.0", rpcVersion: 1, ...auth } }));
    socket.on("message", (raw) => {
      const message = JSON.parse(String(raw));
      if (message.op !== 1) return;
      identifies.push(message.d);
      if (options.password !== undefined && message.d.authentication !== b64sha(b64sha(options.password + salt) + challenge)) {
        socket.close(4009, "Authentication failed.");
        return;
      }
      socket.send(JSON.stringify({ op: 2, d: { negotiatedRpcVersion: 1 } }));
    });
  });
  const port = (server.address() as AddressInfo).port;
  return {
    url: `ws://127.0.0.1:${port}`,
    port,
    sockets,
    identifies,
    closed,
    broadcast: (message: unknown) => sockets.forEach((s) => s.readyState === 1 && s.send(JSON.stringify(message))),
    close: () => new Promise<void>((r) => {
      sockets.forEach((s) => s.terminate());
      server.close(() => r());
    }),
  };
}

describe("connection to an OBS WebSocket server", { timeout: 30_000 }, () => {
  const servers: Array<{ close: () => Promise<void> }> = [];
  beforeEach(() => {
    vi.stubGlobal("WebSocket", WebSocket);
  });
  afterEach(async () => {
    disconnectObsAudio();
    await Promise.all(servers.splice(0).map((s) => s.close()));
  });
  const serve = async (options: Parameters<typeof fakeObs>[0] = {}) => {
    const obs = await fakeObs(options);
    servers.push(obs);
    return obs;
  };

  it("identifies without a password when none is asked, for the volume meters only", async () => {
    const obs = await serve();
    const seen: string[] = [];
    connectObsAudio(obs.url, "", null);
    subscribeObsAudio(() => seen.push(status()));
    await waitForStatus("live");
    expect(obs.identifies).toEqual([{ rpcVersion: 1, eventSubscriptions: 65536 }]);
    expect(seen).toEqual(["live"]);
  });

  it("answers the challenge when a password is asked", async () => {
    const obs = await serve({ password: "pässwörd 🎵" });
    connectObsAudio(obs.url, "pässwörd 🎵", null);
    await waitForStatus("live");
    expect(obs.identifies[0]).toMatchObject({ rpcVersion: 1, eventSubscriptions: 65536, authentication: expect.any(String) });
  });

  it.each([
    ["a wrong password (close code 4009)", "wrong", 1],
    ["no password when one is asked", "", 0],
  ])("ends in auth without retries on %s", async (_name, password, identifies) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const obs = await serve({ password: "hunter2" });
    connectObsAudio(obs.url, password, null);
    await waitForStatus("auth");
    await until(() => obs.closed.length === 1, "the server to see the close");
    vi.advanceTimersByTime(60_000);
    expect(obs.identifies).toHaveLength(identifies);
    expect(obs.sockets).toHaveLength(1);
    expect(status()).toBe("auth");
    // The same address and password again changes nothing; another password tries anew.
    connectObsAudio(obs.url, password, "Mic");
    expect(status()).toBe("auth");
    connectObsAudio(obs.url, "hunter2", null);
    await waitForStatus("live");
  });

  it("is unreachable while nothing listens and tries again 5 s later", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const gone = await fakeObs();
    await gone.close();
    connectObsAudio(gone.url, "", null);
    await waitForStatus("unreachable");
    const obs = await serve({ port: gone.port });
    vi.advanceTimersByTime(4_999);
    expect(status()).toBe("unreachable");
    expect(obs.sockets).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(status()).toBe("connecting");
    await waitForStatus("live");

    // A lost connection is tried again the same way.
    obs.sockets[0].terminate();
    await waitForStatus("unreachable");
    vi.advanceTimersByTime(5_000);
    await waitForStatus("live");
    expect(obs.sockets).toHaveLength(2);
  });

  it("gives up at once on an address the browser refuses", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    connectObsAudio("not a url", "", null);
    expect(status()).toBe("unreachable");
    vi.advanceTimersByTime(60_000);
    expect(status()).toBe("unreachable");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("shares one connection between callers with the same address and password", async () => {
    const obs = await serve({ password: "pw" });
    const a = connectObsAudio(obs.url, "pw", "Mic");
    const b = connectObsAudio(obs.url, "pw", "Music");
    expect(b).toBe(a);
    expect(a.input).toBe("Music");
    await waitForStatus("live");
    expect(obs.sockets).toHaveLength(1);

    // Another password closes the old connection first; listeners of the old record hear nothing more.
    const old = vi.fn();
    subscribeObsAudio(old);
    const c = connectObsAudio(obs.url, "other", null);
    expect(c).not.toBe(a);
    await until(() => obs.closed.includes(0), "the old connection to close");
    await waitForStatus("auth");
    expect(old).not.toHaveBeenCalled();
    expect(a.ws).toBeNull();
  });

  it("ignores the meters of other inputs but lists their names, telling listeners of changes only", async () => {
    const obs = await serve();
    connectObsAudio(obs.url, "", "Music");
    await waitForStatus("live");
    const told = vi.fn();
    const stop = subscribeObsAudio(told);
    const event = meters([
      { inputName: "Mic", inputLevelsMul: [[0.5, 1, 1]] },
      { inputName: "Music", inputLevelsMul: [[0.05, 0.1, 0.1]] },
    ]);
    obs.broadcast(event);
    const inputs = () => obsAudioStatus().inputs.join("|");
    await until(() => inputs() === "Mic|Music", "both names");
    obs.broadcast(event);
    obs.broadcast(meters([{ inputName: "Mic", inputLevelsMul: [[1, 1]] }]));
    await until(() => inputs() === "Mic", "one name");
    expect(told).toHaveBeenCalledTimes(2);
    expect(readAudioLevel(1).level).toBe(0);

    obs.broadcast(event);
    await until(() => Math.abs(readAudioLevel(1).level - meterToLevel(0.1)) < 1e-3, "the level of Music");
    stop();
    obs.broadcast(meters([]));
    await until(() => inputs() === "", "no names");
    expect(told).toHaveBeenCalledTimes(3);
  });
});
