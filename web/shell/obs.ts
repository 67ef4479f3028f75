import { readStorage, writeStorage } from "./config";

export const OBS_SETTINGS_KEY = "kuv.obsWebsocket";

export interface ObsSettings {
  url: string;
  password: string;
}

const DEFAULT_OBS: ObsSettings = { url: "ws://localhost:4455", password: "" };

export function loadObsSettings(): ObsSettings {
  const raw = readStorage(OBS_SETTINGS_KEY);
  if (!raw) return { ...DEFAULT_OBS };
  try {
    const value: unknown = JSON.parse(raw);
    if (!value || typeof value !== "object") return { ...DEFAULT_OBS };
    const v = value as Record<string, unknown>;
    return {
      url: typeof v.url === "string" && v.url ? v.url : DEFAULT_OBS.url,
      password: typeof v.password === "string" ? v.password : DEFAULT_OBS.password,
    };
  } catch {
    return { ...DEFAULT_OBS };
  }
}

export function saveObsSettings(settings: ObsSettings): void {
  writeStorage(OBS_SETTINGS_KEY, JSON.stringify(settings));
}

/** The authentication string of OBS WebSocket 5: base64(sha256(base64(sha256(password + salt)) + challenge)). */
export async function obsAuthentication(password: string, salt: string, challenge: string): Promise<string> {
  const secret = await sha256Base64(password + salt);
  return sha256Base64(secret + challenge);
}

async function sha256Base64(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  let binary = "";
  for (const byte of new Uint8Array(digest)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

const OP_HELLO = 0;
const OP_IDENTIFY = 1;
const OP_IDENTIFIED = 2;
const OP_REQUEST = 6;
const OP_REQUEST_RESPONSE = 7;
const CLOSE_AUTH_FAILED = 4009;

const NOT_CONNECTED = "Not connected";

function isNotConnected(error: unknown): boolean {
  return error instanceof Error && error.message === NOT_CONNECTED;
}

type Pending = { resolve: (data: Record<string, unknown>) => void; reject: (error: Error) => void };

type SocketFactory = new (url: string) => WebSocket;

export class ObsWebSocketClient {
  private socket: WebSocket | null = null;
  private identified = false;
  private nextId = 1;
  private readonly pending = new Map<string, Pending>();
  private readonly Socket: SocketFactory;

  constructor(socketImpl?: SocketFactory) {
    this.Socket = socketImpl ?? globalThis.WebSocket;
  }

  connect(url: string, password: string, timeout = 6000): Promise<{ obsVersion: string }> {
    this.close();
    let parsed: URL;
    try {
      parsed = new URL(url);
    } catch {
      return Promise.reject(new Error("badUrl"));
    }
    if (parsed.protocol !== "ws:" && parsed.protocol !== "wss:") return Promise.reject(new Error("badUrl"));
    let socket: WebSocket;
    try {
      socket = new this.Socket(url);
    } catch {
      return Promise.reject(new Error("badUrl"));
    }
    this.socket = socket;

    return new Promise((resolve, reject) => {
      let settled = false;
      let obsVersion = "";
      const fail = (message: string) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        if (this.socket === socket) this.socket = null;
        try {
          socket.close();
        } catch {
          // already closing
        }
        reject(new Error(message));
      };
      const timer = setTimeout(() => fail("timeout"), timeout);

      socket.onmessage = (event: MessageEvent) => {
        let message: { op?: unknown; d?: Record<string, unknown> };
        try {
          message = JSON.parse(String(event.data));
        } catch {
          return;
        }
        const d = message.d && typeof message.d === "object" ? message.d : {};
        if (message.op === OP_HELLO && !settled) {
          obsVersion = String(d.obsStudioVersion ?? d.obsWebSocketVersion ?? "");
          const auth = d.authentication as { challenge?: unknown; salt?: unknown } | undefined;
          const identify: Record<string, unknown> = { rpcVersion: 1, eventSubscriptions: 0 };
          if (auth && typeof auth === "object") {
            if (!password) return fail("auth");
            obsAuthentication(password, String(auth.salt ?? ""), String(auth.challenge ?? "")).then(
              (authentication) => {
                if (settled) return;
                identify.authentication = authentication;
                socket.send(JSON.stringify({ op: OP_IDENTIFY, d: identify }));
              },
              () => fail("auth"),
            );
            return;
          }
          socket.send(JSON.stringify({ op: OP_IDENTIFY, d: identify }));
        } else if (message.op === OP_IDENTIFIED && !settled) {
          settled = true;
          clearTimeout(timer);
          this.identified = true;
          resolve({ obsVersion });
        } else if (message.op === OP_REQUEST_RESPONSE && this.socket === socket) {
          this.answer(d);
        }
      };
      socket.onclose = (event: CloseEvent) => {
        // A previous socket can report its close after the next one connected: its requests were
        // settled when it was replaced, and the new socket's are not its business.
        if (this.socket === socket) {
          this.socket = null;
          this.identified = false;
          this.rejectPending();
        }
        fail(event.code === CLOSE_AUTH_FAILED ? "auth" : "unreachable");
      };
      socket.onerror = () => {
        // A close event follows with the code that tells auth from unreachable.
      };
    });
  }

  async scenes(): Promise<{ scenes: string[]; current: string }> {
    const data = await this.request("GetSceneList");
    const list = Array.isArray(data.scenes) ? (data.scenes as Array<Record<string, unknown>>) : [];
    return {
      scenes: list
        .map((s) => s?.sceneName)
        .filter((n): n is string => typeof n === "string")
        .reverse(),
      current: typeof data.currentProgramSceneName === "string" ? data.currentProgramSceneName : "",
    };
  }

  async ensureBrowserSource(
    scene: string,
    name: string,
    url: string,
    width: number,
    height: number,
  ): Promise<"created" | "updated"> {
    const inputSettings = { url, width, height, reroute_audio: true, shutdown: false };
    let createError: unknown;
    try {
      await this.request("CreateInput", {
        sceneName: scene,
        inputName: name,
        inputKind: "browser_source",
        inputSettings,
        sceneItemEnabled: true,
      });
      return "created";
    } catch (error) {
      if (isNotConnected(error)) throw error;
      createError = error;
    }
    try {
      await this.request("SetInputSettings", { inputName: name, inputSettings, overlay: true });
    } catch (error) {
      // Neither made nor there: why making it failed (say, no browser-source kind) is the news.
      throw isNotConnected(error) ? error : createError;
    }
    // OBS adds another copy of a source that is already in the scene.
    if (await this.isInScene(scene, name)) return "updated";
    try {
      await this.request("CreateSceneItem", { sceneName: scene, sourceName: name });
    } catch {
      // The scene may be gone; the source itself is up to date.
    }
    return "updated";
  }

  private async isInScene(scene: string, name: string): Promise<boolean> {
    try {
      await this.request("GetSceneItemId", { sceneName: scene, sourceName: name });
      return true;
    } catch (error) {
      if (isNotConnected(error)) throw error;
      return false;
    }
  }

  close(): void {
    const socket = this.socket;
    this.socket = null;
    this.identified = false;
    this.rejectPending();
    if (socket) {
      try {
        socket.close();
      } catch {
        // ignore
      }
    }
  }

  request(requestType: string, requestData?: Record<string, unknown>): Promise<Record<string, unknown>> {
    const socket = this.socket;
    if (!socket || !this.identified || socket.readyState !== 1) {
      return Promise.reject(new Error(NOT_CONNECTED));
    }
    const requestId = String(this.nextId++);
    return new Promise((resolve, reject) => {
      this.pending.set(requestId, { resolve, reject });
      try {
        socket.send(JSON.stringify({ op: OP_REQUEST, d: { requestType, requestId, requestData } }));
      } catch {
        this.pending.delete(requestId);
        reject(new Error(NOT_CONNECTED));
      }
    });
  }

  private answer(d: Record<string, unknown>): void {
    const id = String(d.requestId ?? "");
    const pending = this.pending.get(id);
    if (!pending) return;
    this.pending.delete(id);
    const status = (d.requestStatus ?? {}) as { result?: unknown; code?: unknown; comment?: unknown };
    if (status.result === true) {
      const data = d.responseData;
      pending.resolve(data && typeof data === "object" ? (data as Record<string, unknown>) : {});
    } else {
      const comment = typeof status.comment === "string" && status.comment ? status.comment : "";
      pending.reject(new Error(comment || `OBS error ${String(status.code ?? "")}`.trim()));
    }
  }

  private rejectPending(): void {
    for (const p of this.pending.values()) p.reject(new Error(NOT_CONNECTED));
    this.pending.clear();
  }
}
