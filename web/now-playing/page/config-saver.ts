// Field-by-field saving of the now-playing settings: a change shows at once, changes made within
// a short delay are gathered and go out as one PUT of only the changed fields.
import type { NowPlayingConfig, NowPlayingConfigUpdate } from "../../schemas/now-playing-config";
import { readConfig } from "./data";

export type ConfigSaverDeps = {
  put: (body: NowPlayingConfigUpdate) => Promise<unknown>;
  onChange: (config: NowPlayingConfig) => void;
  onError: (message: string) => void;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
};

export type ConfigSaver = ReturnType<typeof createConfigSaver>;

export function createConfigSaver(initial: NowPlayingConfig, deps: ConfigSaverDeps) {
  const setTimer = deps.setTimer ?? ((run, ms) => setTimeout(run, ms));
  const clearTimer = deps.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
  let config = initial;
  let pending: NowPlayingConfigUpdate = {};
  let timer: unknown = null;
  let lastSave = 0;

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
    deps.put(body).then(
      (answer) => {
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
      (error: unknown) => deps.onError((error instanceof Error && error.message) || "Opslaan mislukt"),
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
