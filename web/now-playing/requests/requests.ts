// What the requests tab reads from the service and the rules it applies before it sends anything.
// Readers are lenient: a field that is missing or of the wrong type gets its default, so an odd
// answer never breaks the tab.
import type { ChannelPointRewardBody, RewardRequestMode } from "../../schemas/channel-point-rewards";
import { rewardRequestModes } from "../../schemas/channel-point-rewards";
import {
  musicRequestCommands,
  MusicRequestSettings,
  type MusicRequestCommand,
  type MusicRequestCommandSettings,
  type MusicRequestsUpdate,
} from "../../schemas/music-requests";

export const QUEUE_POLL_MS = 4000;
/** How long a change waits for the next one before the pending set goes out. */
export const SAVE_DELAY = { command: 500, number: 600, text: 800, choice: 0 } as const;

export type Route = "QUEUE" | "PLAYLIST" | "MANUAL";
export type SpotifyState = {
  connected: boolean;
  appBlocked: boolean;
  notRegistered: boolean;
  canControl: boolean;
  canPlaylist: boolean;
  route: Route;
  product: "premium" | "free" | null;
};
export type Device = { id: string; name: string; type: string; isActive: boolean };
export type Reward = {
  id: string;
  title: string;
  cost: number;
  isEnabled: boolean;
  globalCooldownSeconds: number | null;
  maxPerUserPerStream: number | null;
  actions: Array<Record<string, unknown>>;
};
export type QueueItem = {
  id: string;
  status: string;
  title: string;
  artist: string;
  artworkUrl: string | null;
  requestedBy: string;
  via: string;
  trackId: string;
  durationMs: number;
};
export type RequestsState = {
  enabled: boolean;
  paused: boolean;
  settings: MusicRequestSettings;
  reward: Reward | null;
  twitchConnected: boolean;
  spotify: SpotifyState;
  devices: Device[];
  playlistUrl: string | null;
  queue: QueueItem[];
};

/** A change of settings as the service takes it: any subset, a command with only its changed fields. */
export type SettingsChange = NonNullable<MusicRequestsUpdate["settings"]>;

export type BlockedEntry = MusicRequestSettings["blocked"][number];
/** A change of the block list, made on the list the service holds at that moment. */
export type BlockedEdit = (current: BlockedEntry[]) => BlockedEntry[];

const sameEntry = (a: BlockedEntry, b: BlockedEntry) => a.kind === b.kind && a.value === b.value && a.label === b.label;

/** The removal of the chip at `index` of the list shown: the same occurrence of that entry in the current list. */
export function unblockEdit(shown: BlockedEntry[], index: number): BlockedEdit {
  const entry = shown[index];
  const occurrence = shown.slice(0, index).filter((e) => sameEntry(e, entry)).length;
  return (current) => {
    let seen = -1;
    const at = current.findIndex((e) => sameEntry(e, entry) && ++seen === occurrence);
    // Gone meanwhile (a mod unblocked it): the list stays as the service has it.
    return at < 0 ? current : current.filter((_, i) => i !== at);
  };
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "");
const num = (v: unknown, fallback: number): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const optNum = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export const DEFAULT_SETTINGS: MusicRequestSettings = MusicRequestSettings.parse({});

const SETTINGS_FIELDS = MusicRequestSettings.shape;
const COMMAND_FIELDS = SETTINGS_FIELDS.commands.removeDefault().shape;

/** The settings of an answer: every field the schema accepts is taken, any other gets its default. */
export function readSettings(answer: unknown): MusicRequestSettings {
  const given = isObj(answer) ? answer : {};
  const settings: Obj = {};
  for (const [key, schema] of Object.entries(SETTINGS_FIELDS)) {
    if (key === "commands") continue;
    const read = schema.safeParse(given[key]);
    settings[key] = read.success ? read.data : DEFAULT_SETTINGS[key as keyof MusicRequestSettings];
  }
  const commands = isObj(given.commands) ? given.commands : {};
  settings.commands = Object.fromEntries(
    musicRequestCommands.map((c) => {
      const fallback = DEFAULT_SETTINGS.commands[c];
      const one = isObj(commands[c]) ? commands[c] : {};
      const fields = COMMAND_FIELDS[c].removeDefault().shape;
      const read = Object.fromEntries(
        Object.entries(fields).map(([field, schema]) => {
          const r = schema.safeParse(one[field]);
          return [field, r.success ? r.data : fallback[field as keyof MusicRequestCommandSettings]];
        }),
      );
      return [c, read];
    }),
  );
  return settings as MusicRequestSettings;
}

const ROUTES: readonly Route[] = ["QUEUE", "PLAYLIST", "MANUAL"];

function readSpotify(v: unknown): SpotifyState {
  const s = isObj(v) ? v : {};
  return {
    connected: s.connected === true,
    appBlocked: s.appBlocked === true,
    notRegistered: s.notRegistered === true,
    canControl: s.canControl === true,
    canPlaylist: s.canPlaylist === true,
    // Without a known route the requests can only go into the list.
    route: ROUTES.includes(s.route as Route) ? (s.route as Route) : "MANUAL",
    product: s.product === "premium" || s.product === "free" ? s.product : null,
  };
}

function readReward(v: unknown): Reward | null {
  if (!isObj(v)) return null;
  const id = str(v.id);
  if (!id) return null;
  return {
    id,
    title: str(v.title),
    cost: num(v.cost, 1),
    isEnabled: v.isEnabled !== false,
    globalCooldownSeconds: optNum(v.globalCooldownSeconds),
    maxPerUserPerStream: optNum(v.maxPerUserPerStream),
    actions: Array.isArray(v.actions) ? v.actions.filter(isObj) : [],
  };
}

function readDevices(v: unknown): Device[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((d) => {
    if (!isObj(d) || !str(d.id)) return [];
    return [{ id: str(d.id), name: str(d.name), type: str(d.type), isActive: d.isActive === true }];
  });
}

/** The items of a queue answer, or null when it is no list; items without an id are left out. */
export function readQueue(answer: unknown): QueueItem[] | null {
  if (!Array.isArray(answer)) return null;
  return answer.flatMap((item) => {
    if (!isObj(item) || !str(item.id)) return [];
    return [
      {
        id: str(item.id),
        status: str(item.status),
        title: str(item.title),
        artist: str(item.artist),
        artworkUrl: isImageUrl(item.artworkUrl) ? item.artworkUrl : null,
        requestedBy: str(item.requestedBy),
        via: str(item.via),
        trackId: str(item.trackId),
        durationMs: Math.max(0, num(item.durationMs, 0)),
      },
    ];
  });
}

/** The requests state of an answer; null when the answer is no object. */
export function readState(answer: unknown): RequestsState | null {
  if (!isObj(answer)) return null;
  const playlistUrl = str(answer.playlistUrl);
  return {
    enabled: answer.enabled === true,
    paused: answer.paused === true,
    settings: readSettings(answer.settings),
    reward: readReward(answer.reward),
    twitchConnected: answer.twitchConnected === true,
    spotify: readSpotify(answer.spotify),
    devices: readDevices(answer.devices),
    playlistUrl: isWebUrl(playlistUrl) ? playlistUrl : null,
    queue: readQueue(answer.queue) ?? [],
  };
}

export const isWebUrl = (v: unknown): v is string => typeof v === "string" && /^https?:\/\//i.test(v);
const isImageUrl = (v: unknown): v is string => isWebUrl(v) || (typeof v === "string" && /^data:image\//i.test(v));

/** The track's page on Spotify, or null for an id that is not a Spotify id. */
export function spotifyTrackUrl(trackId: string): string | null {
  return /^[A-Za-z0-9]{1,64}$/.test(trackId) ? `https://open.spotify.com/track/${trackId}` : null;
}

/** Settings with a change laid over them; commands are merged per command. */
export function applyChange<T extends SettingsChange>(settings: T, change: SettingsChange): T {
  const { commands, ...rest } = change;
  const next = { ...settings, ...rest } as T;
  if (commands) {
    const merged: Record<string, unknown> = { ...(settings.commands ?? {}) };
    for (const [c, fields] of Object.entries(commands)) if (fields) merged[c] = { ...(merged[c] as object), ...fields };
    next.commands = merged as T["commands"];
  }
  return next;
}

/**
 * Field-by-field saving: each change joins the pending set and restarts the timer; when it
 * runs out the set goes out as one PUT.
 */
export function createSettingsSaver(deps: {
  put: (body: MusicRequestsUpdate) => Promise<unknown>;
  onError: (error: unknown) => void;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}) {
  const setTimer = deps.setTimer ?? ((run, ms) => setTimeout(run, ms));
  const clearTimer = deps.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
  let pending: SettingsChange = {};
  let timer: unknown = null;

  function send(): void {
    timer = null;
    const settings = pending;
    pending = {};
    if (Object.keys(settings).length === 0) return;
    deps.put({ settings }).catch(deps.onError);
  }

  return {
    /** What has not gone out yet. */
    get pending(): SettingsChange {
      return pending;
    },
    change(change: SettingsChange, delayMs: number): void {
      pending = applyChange(pending, change);
      if (timer !== null) clearTimer(timer);
      timer = null;
      if (delayMs > 0) timer = setTimer(send, delayMs);
      else send();
    },
    /** Sends what is waiting now; the tab is closing and its timer with it. */
    flush(): void {
      if (timer === null) return;
      clearTimer(timer);
      send();
    },
  };
}

/**
 * The command name a typed text stands for: trimmed, leading "!" and all white space removed,
 * one "!" in front, lower-cased. Null when it is too short or the same as the stored name.
 */
export function commandNameFrom(typed: string, stored: string): string | null {
  const name = ("!" + typed.trim().replace(/^!+/, "").replace(/\s+/g, "")).toLowerCase();
  return name.length >= 2 && name !== stored ? name : null;
}

export type RewardForm = {
  title: string;
  cost: number;
  mode: RewardRequestMode;
  refund: boolean;
  cooldownSeconds: number;
  perUserLimit: number;
  enabled: boolean;
};

export const REWARD_PROMPT = "Spotify-link of artiest - titel";
export const REWARD_TITLE_MAX = 45;

function spotifyAction(reward: Reward | null): Obj | undefined {
  return reward?.actions.find((a) => a.type === "SPOTIFY_REQUEST");
}

/** The form's values: the defaults, or those of the existing reward. */
export function rewardForm(reward: Reward | null): RewardForm {
  if (!reward) {
    return { title: "Kies het volgende liedje", cost: 2500, mode: "QUEUE", refund: true, cooldownSeconds: 300, perUserLimit: 2, enabled: true };
  }
  const action = spotifyAction(reward);
  return {
    title: reward.title,
    cost: reward.cost,
    mode: rewardRequestModes.includes(action?.mode as RewardRequestMode) ? (action!.mode as RewardRequestMode) : "QUEUE",
    refund: action ? action.refundOnFail !== false : true,
    cooldownSeconds: reward.globalCooldownSeconds ?? 0,
    perUserLimit: reward.maxPerUserPerStream ?? 0,
    enabled: reward.isEnabled,
  };
}

/** The title as it goes to Twitch: trimmed and cut to the limit, never inside a character. */
export const rewardTitle = (title: string): string => [...title.trim()].slice(0, REWARD_TITLE_MAX).join("");

/** The body that creates or updates the reward; actions of other features stay, in their order. */
export function rewardBody(form: RewardForm, reward: Reward | null): ChannelPointRewardBody {
  const whole = (n: number) => (Number.isFinite(n) ? Math.round(n) : 0);
  const cooldown = whole(form.cooldownSeconds);
  const limit = whole(form.perUserLimit);
  return {
    title: rewardTitle(form.title),
    cost: Math.max(1, whole(form.cost)),
    prompt: REWARD_PROMPT,
    isUserInputRequired: true,
    isEnabled: form.enabled,
    maxPerUserPerStream: limit > 0 ? limit : null,
    globalCooldownSeconds: cooldown > 0 ? cooldown : null,
    autoFulfill: true,
    actions: [
      ...(reward?.actions ?? []).filter((a) => a.type !== "SPOTIFY_REQUEST"),
      { type: "SPOTIFY_REQUEST", mode: form.mode, refundOnFail: form.refund },
    ] as ChannelPointRewardBody["actions"],
  };
}

export const isPlaying = (item: QueueItem) => item.status === "PLAYING";
export const isPending = (item: QueueItem) => item.status === "PENDING";

/** The shown position of every item that is not playing: its place among them, "–" while pending. */
export function queuePositions(queue: QueueItem[]): string[] {
  return queue.filter((item) => !isPlaying(item)).map((item, i) => (isPending(item) ? "–" : String(i + 1)));
}

export const VIA_LABELS: Record<string, string> = { CHAT: "chat", REWARD: "kanaalpunten", DASHBOARD: "Studio", MOD: "mod" };

/** The tag under a waiting item. */
export function queueTag(item: QueueItem): string {
  if (isPending(item)) return `wacht op goedkeuring · ${item.requestedBy}`;
  if (item.status === "SENT") return `naar Spotify · ${item.requestedBy}`;
  return [VIA_LABELS[item.via] ?? "", item.requestedBy].filter(Boolean).join(" · ");
}

/** Whether the command's title carries the "Premium" tag on this route. */
export function needsPremiumTag(command: MusicRequestCommand, premium: boolean, route: Route): boolean {
  if (!premium || route === "QUEUE") return false;
  // On the list route these two move to the next request, which needs no Premium.
  return !(route === "MANUAL" && (command === "skip" || command === "voteskip"));
}

export type SpotifyBanner = "appBlocked" | "notRegistered" | "noPlaybackRights" | "notConnected";

/** The one Spotify banner that applies, the first of the list. */
export function spotifyBanner(s: SpotifyState): SpotifyBanner | null {
  if (s.appBlocked) return "appBlocked";
  if (s.notRegistered) return "notRegistered";
  if (s.connected && !s.canControl && !s.canPlaylist) return "noPlaybackRights";
  if (!s.connected) return "notConnected";
  return null;
}
