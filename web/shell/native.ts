// The shell's use of the native bridge; invoke and listen themselves live in bridge.ts.
import { invoke, listen } from "./bridge";

export { invoke, listen };

/** Opens an address in the system browser (the opener only takes http(s), mailto and tel). */
export function openUrl(url: string): Promise<unknown> {
  return invoke("plugin:opener|open_url", { url });
}

/** Listens until the returned function is called; works even when that happens before listen settles. */
export function subscribe<T>(event: string, handler: (payload: T) => void): () => void {
  let stopped = false;
  let stop: (() => unknown) | null = null;
  listen(event, (e: { payload: unknown }) => {
    if (!stopped) handler(e.payload as T);
  }).then(
    (unlisten: () => unknown) => {
      if (stopped) void Promise.resolve(unlisten()).catch(() => undefined);
      else stop = unlisten;
    },
    () => undefined,
  );
  return () => {
    stopped = true;
    if (stop) void Promise.resolve(stop()).catch(() => undefined);
  };
}
