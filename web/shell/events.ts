type Handler = (payload: unknown) => void;

const handlers = new Map<string, Set<Handler>>();

/** The page's own event bus (not the native events). Returns the function that removes the handler. */
export function onAppEvent(name: string, handler: Handler): () => void {
  let set = handlers.get(name);
  if (!set) handlers.set(name, (set = new Set()));
  set.add(handler);
  return () => {
    set.delete(handler);
  };
}

export function emitAppEvent(name: string, payload: unknown): void {
  for (const handler of [...(handlers.get(name) ?? [])]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`app event ${name}:`, error);
    }
  }
}
