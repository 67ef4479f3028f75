// The soundwave's own small connection to OBS's WebSocket server (protocol 5), apart from the
// shell's OBS client: it subscribes only to the input volume meters and turns them into one
// smoothed level and a beat pulse. One shared record per page; every soundwave and the OBS tab use it.
import { obsAuthentication } from "../shell/obs";

export type ObsAudioStatus = "off" | "connecting" | "live" | "auth" | "unreachable";

export type ObsAudioRecord = {
  readonly key: string;
  readonly url: string;
  readonly password: string;
  ws: WebSocket | null;
  status: ObsAudioStatus;
  input: string | null;
  inputs: string[];
  raw: number;
  lastAt: number;
  level: number;
  avg: number;
  beat: number;
  retry: ReturnType<typeof setTimeout> | null;
  listeners: Set<() => void>;
};

export const RETRY_MS = 5_000;
/** A meter reading older than this counts as silence, so a stalled connection lets the wave fall. */
export const STALE_MS = 500;
/** Only the input volume meters (high-volume event category of the protocol). */
const EVENT_SUBSCRIPTIONS = 65_536;
const CLOSE_AUTH_FAILED = 4009;
const OPEN = 1;
// OBS has a handful of audio inputs; a list this long is no real meter event.
const MAX_INPUTS = 1_000;

let shared: ObsAudioRecord | null = null;

const now = () => performance.now();

function tell(record: ObsAudioRecord): void {
  for (const listener of [...record.listeners]) listener();
}

/** A meter multiplier as a level: −54 dB and below give 0, 0 dB gives 1. */
export function meterToLevel(m: number): number {
  if (!(m > 0)) return 0;
  const db = 20 * Math.log10(m);
  return Math.min(1, Math.max(0, (db + 54) / 54));
}

export function connectObsAudio(url: string, password: string, input?: string | null): ObsAudioRecord {
  const key = `${url}|${password}`;
  if (shared && shared.key === key) {
    shared.input = input || null;
    return shared;
  }
  disconnectObsAudio();
  const record: ObsAudioRecord = {
    key,
    url,
    password,
    ws: null,
    status: "off",
    input: input || null,
    inputs: [],
    raw: 0,
    lastAt: 0,
    level: 0,
    avg: 0,
    beat: 0,
    retry: null,
    listeners: new Set(),
  };
  shared = record;
  open(record);
  return record;
}

export function obsAudioStatus(): { status: ObsAudioStatus; inputs: string[] } {
  return shared ? { status: shared.status, inputs: [...shared.inputs] } : { status: "off", inputs: [] };
}

export function subscribeObsAudio(listener: () => void): () => void {
  const record = shared;
  if (!record) return () => {};
  record.listeners.add(listener);
  return () => {
    record.listeners.delete(listener);
  };
}

let holders = 0;

/**
 * Keeps the shared connection while a part of the page uses it; when the last one lets go (the
 * page is left), the connection closes and nothing reconnects. Returns the release.
 */
export function holdObsAudio(): () => void {
  holders++;
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    holders--;
    // A user taking over in the same render (the wave of the next tab) keeps the connection.
    queueMicrotask(() => {
      if (holders === 0) disconnectObsAudio();
    });
  };
}

export function disconnectObsAudio(): void {
  const record = shared;
  shared = null;
  if (!record) return;
  if (record.retry) clearTimeout(record.retry);
  record.retry = null;
  const ws = record.ws;
  // Cleared first, so the close that follows is not taken for a lost connection.
  record.ws = null;
  try {
    ws?.close();
  } catch {
    // already closing
  }
}

/** The smoothed level and beat for an animation step of `dt` seconds. */
export function readAudioLevel(dt: number): { level: number; beat: number; live: boolean } {
  const r = shared;
  if (!r || r.status !== "live") return { level: 0, beat: 0, live: false };
  const step = Number.isFinite(dt) && dt > 0 ? dt : 0;
  const e = now() - r.lastAt > STALE_MS ? 0 : r.raw;
  const k = e > r.level ? 0.55 : 0.12;
  r.level += (e - r.level) * Math.min(1, k * step * 60);
  r.avg += (e - r.avg) * Math.min(1, 0.02 * step * 60);
  if (e > 1.25 * r.avg && e > 0.25 && r.beat < 0.3) r.beat = 1;
  r.beat = Math.max(0, r.beat - 4 * step);
  return { level: r.level, beat: r.beat, live: true };
}

function open(record: ObsAudioRecord): void {
  record.status = "connecting";
  tell(record);
  let ws: WebSocket;
  try {
    ws = new WebSocket(record.url);
  } catch {
    // An address the browser refuses outright will not work on a second try either.
    record.status = "unreachable";
    tell(record);
    return;
  }
  record.ws = ws;
  ws.onmessage = (event: MessageEvent) => {
    if (record.ws === ws) onMessage(record, ws, event.data);
  };
  ws.onclose = (event: CloseEvent) => onClose(record, ws, event.code);
  ws.onerror = () => {
    // A close event follows with the code that tells auth from unreachable.
  };
}

function onMessage(record: ObsAudioRecord, ws: WebSocket, data: unknown): void {
  let message: unknown;
  try {
    message = JSON.parse(String(data));
  } catch {
    return;
  }
  if (!isObject(message)) return;
  const d = isObject(message.d) ? message.d : {};
  switch (message.op) {
    case 0:
      identify(record, ws, d.authentication);
      break;
    case 2:
      record.status = "live";
      tell(record);
      break;
    case 5:
      if (d.eventType === "InputVolumeMeters") readMeters(record, d.eventData);
      break;
  }
}

function identify(record: ObsAudioRecord, ws: WebSocket, auth: unknown): void {
  const identify: Record<string, unknown> = { rpcVersion: 1, eventSubscriptions: EVENT_SUBSCRIPTIONS };
  const send = () => {
    if (record.ws === ws && ws.readyState === OPEN) ws.send(JSON.stringify({ op: 1, d: identify }));
  };
  if (!isObject(auth)) return send();
  if (!record.password) {
    record.status = "auth";
    tell(record);
    ws.close();
    return;
  }
  obsAuthentication(record.password, String(auth.salt ?? ""), String(auth.challenge ?? "")).then(
    (authentication) => {
      identify.authentication = authentication;
      send();
    },
    () => {
      // No digest here (no secure context): a password can never be answered, so no retries.
      if (record.ws !== ws) return;
      record.status = "auth";
      tell(record);
      ws.close();
    },
  );
}

function readMeters(record: ObsAudioRecord, eventData: unknown): void {
  const list = isObject(eventData) && Array.isArray(eventData.inputs) ? eventData.inputs : [];
  if (list.length > MAX_INPUTS) return;
  const names: string[] = [];
  let loudest = 0;
  for (const entry of list) {
    if (!isObject(entry) || typeof entry.inputName !== "string") continue;
    names.push(entry.inputName);
    if (record.input && entry.inputName !== record.input) continue;
    if (!Array.isArray(entry.inputLevelsMul)) continue;
    for (const channel of entry.inputLevelsMul) {
      if (!Array.isArray(channel)) continue;
      const peak = typeof channel[1] === "number" ? channel[1] : typeof channel[0] === "number" ? channel[0] : 0;
      loudest = Math.max(loudest, meterToLevel(peak));
    }
  }
  record.raw = loudest;
  record.lastAt = now();
  if (names.join("|") !== record.inputs.join("|")) {
    record.inputs = names;
    tell(record);
  }
}

function onClose(record: ObsAudioRecord, ws: WebSocket, code: number): void {
  if (record.ws !== ws) return;
  record.ws = null;
  if (code === CLOSE_AUTH_FAILED) record.status = "auth";
  else if (record.status !== "auth") record.status = "unreachable";
  record.raw = 0;
  tell(record);
  if (record.status === "auth") return;
  record.retry = setTimeout(() => {
    record.retry = null;
    if (shared === record) open(record);
  }, RETRY_MS);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
