// The page's side of the native bridge: `invoke` calls a native command, `listen` subscribes to
// an application event. Both ride on `window.__KUV_IPC__`, the transport the program injects into
// its own pages (tests put a fake there). Only type imports: every page module may use this.
import type { InvokeArgs, NativeAnswer, NativeCommand } from "./native-commands";

export type { NativeArgs, NativeAnswer, NativeCommand, NativeCommands } from "./native-commands";

export type IpcMessage = { id: number; cmd: string; args: unknown };
export type IpcReply = { id: number; ok: boolean; value: unknown };
export type IpcEvent = { event: string; handler: number; eventId: number; payload: unknown };

export interface KuvIpc {
  post(message: IpcMessage): void;
  receive?: (message: IpcReply | IpcEvent) => void;
}

export type EventCallback<T = unknown> = (event: { event: string; id: number; payload: T }) => void;
export type UnlistenFn = () => Promise<void>;

declare global {
  interface Window {
    __KUV_IPC__?: KuvIpc;
  }
}

type Pending = { resolve: (value: unknown) => void; reject: (reason: unknown) => void };

const pending = new Map<number, Pending>();
const handlers = new Map<number, EventCallback>();
let nextId = 1;
let nextHandler = 1;
let attached: KuvIpc | null = null;

function receive(message: IpcReply | IpcEvent): void {
  if (!message || typeof message !== "object") return;
  if ("event" in message && typeof message.handler === "number") {
    const handler = handlers.get(message.handler);
    if (handler) handler({ event: message.event, id: message.eventId, payload: message.payload });
    return;
  }
  if ("id" in message && typeof message.id === "number") {
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value);
    else call.reject(message.value);
  }
}

function transport(): KuvIpc | null {
  const ipc = typeof window === "undefined" ? undefined : window.__KUV_IPC__;
  if (!ipc || typeof ipc.post !== "function") return null;
  if (attached !== ipc) {
    ipc.receive = receive;
    attached = ipc;
  }
  return ipc;
}

/**
 * Calls a native command with a JSON object of named arguments. Resolves with the command's
 * answer (null for commands that answer nothing); rejects with the command's error text.
 */
export function invoke<C extends NativeCommand>(cmd: C, ...given: InvokeArgs<C>): Promise<NativeAnswer<C>> {
  const args = given[0] ?? {};
  const ipc = transport();
  if (!ipc) return Promise.reject("the native bridge is not available");
  const id = nextId++;
  return new Promise<NativeAnswer<C>>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      ipc.post({ id, cmd, args });
    } catch (e) {
      pending.delete(id);
      reject(e instanceof Error ? e.message : String(e));
    }
  });
}

/**
 * Calls `handler` for every application event named `event` until the returned function is
 * called. The handler receives {event, id, payload}.
 */
export async function listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const h = nextHandler++;
  handlers.set(h, handler as EventCallback);
  let eventId: number;
  try {
    eventId = await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: h });
  } catch (e) {
    handlers.delete(h);
    throw e;
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    handlers.delete(h);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}
