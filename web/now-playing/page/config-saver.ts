// Field-by-field saving of the now-playing settings: a change shows at once, changes made within
// a short delay are gathered and go out as one PUT of only the changed fields, one PUT after another.
import type { NowPlayingConfig, NowPlayingConfigUpdate } from "../../schemas/now-playing-config";
import { failureText } from "../../shell/api";
import { saveQueue } from "../../shell/save-queue";
import { readConfig } from "./data";

export type ConfigSaverDeps = {
  put: (body: NowPlayingConfigUpdate) => Promise<unknown>;
  onChange: (config: NowPlayingConfig) => void;
  /** A save failed: the fields it carried are back at what the service holds. */
  onError: (message: string) => void;
  /** A save goes out. */
  onSend?: () => void;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
};

export type ConfigSaver = ReturnType<typeof createConfigSaver>;

export function createConfigSaver(initial: NowPlayingConfig, deps: ConfigSaverDeps) {
  const setTimer = deps.setTimer ?? ((run, ms) => setTimeout(run, ms));
  const clearTimer = deps.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
  let config = initial;
  // What the service holds, as its last answer said.
  let stored = initial;
  let pending: NowPlayingConfigUpdate = {};
  let timer: unknown = null;
  let lastSave = 0;
  // The fields of each save still under way, by its number.
  const underWay = new Map<number, string[]>();
  // A later save waits for the answer to the one before: the service then ends on the last.
  const queue = saveQueue();

  function set(next: NowPlayingConfig): void {
    config = next;
    deps.onChange(next);
  }

  function send(): void {
    timer = null;
    const body = pending;
    pending = {};
    if (Object.keys(body).length === 0) return;
    const save = ++lastSave;
    underWay.set(save, Object.keys(body));
    deps.onSend?.();
    queue.run("config", () => deps.put(body)).then(
      (answer) => {
        underWay.delete(save);
        const held = readConfig(answer, stored);
        if (held) stored = held;
        // An older save's answer would undo what a later save sent.
        if (save !== lastSave) return;
        const read = readConfig(answer, config);
        if (!read) return;
        const next: Record<string, unknown> = { ...read };
        // Edits made while this save was under way stay as shown; the next save carries them.
        for (const key of Object.keys(pending)) if (key !== "obsWsPassword") next[key] = config[key as keyof NowPlayingConfig];
        // The design shown is the one sent or a newer one waiting to be sent: never the answer's
        // copy of an older state.
        if (body.layout === undefined || config.layout === body.layout || pending.layout !== undefined) next.layout = config.layout;
        set(next as NowPlayingConfig);
      },
      (error: unknown) => {
        underWay.delete(save);
        // The page shows what the service holds, never a value it refused as if it were saved;
        // a field waiting to go out again, or sent since by a later save, stays as it is.
        const later = new Set([...underWay.values()].flat());
        const back: Record<string, unknown> = {};
        for (const key of Object.keys(body)) {
          if (key === "obsWsPassword" || key in pending || later.has(key)) continue;
          back[key] = stored[key as keyof NowPlayingConfig];
        }
        if (Object.keys(back).length) set({ ...config, ...back } as NowPlayingConfig);
        deps.onError(failureText(error, "Opslaan mislukt"));
      },
    );
  }

  return {
    get config() {
      return config;
    },
    /** Shows the change at once and sends it, with what else is waiting, after `delayMs`. */
    patch(change: NowPlayingConfigUpdate, delayMs = 0): void {
      // The OBS password is write-only: it goes to the service but is never kept here.
      const { obsWsPassword: _password, ...shown } = change;
      set({ ...config, ...shown });
      pending = { ...pending, ...change };
      if (timer !== null) clearTimer(timer);
      timer = null;
      if (delayMs > 0) timer = setTimer(send, delayMs);
      else send();
    },
    /** Takes fields from outside (a reload) without saving them. */
    take(fields: Partial<NowPlayingConfig>): void {
      stored = { ...stored, ...fields };
      set({ ...config, ...fields });
    },
    /** Sends what is waiting now: the page is going away and its timer with it. */
    flush(): void {
      if (timer === null) return;
      clearTimer(timer);
      send();
    },
  };
}
