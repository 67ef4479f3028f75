import { useEffect, useState } from "react";

/**
 * Guards a component's requests against stale answers: an answer counts only while its request is
 * the latest of its kind and the component is still mounted. Kinds are independent ("list",
 * "save", …); `supersede` makes every answer of a kind still on its way stale (a delete that an
 * older list would undo).
 */
export type LatestRequest = {
  /** Starts a request of `kind`; the returned check holds while its answer may be used. */
  begin(kind?: string): () => boolean;
  supersede(kind?: string): void;
  mounted(): boolean;
};

export function latestRequest(): LatestRequest & { mount(): void; unmount(): void } {
  const latest = new Map<string, number>();
  let mounted = true;
  const bump = (kind: string) => {
    const next = (latest.get(kind) ?? 0) + 1;
    latest.set(kind, next);
    return next;
  };
  return {
    begin(kind = "") {
      const mine = bump(kind);
      return () => mounted && latest.get(kind) === mine;
    },
    supersede(kind = "") {
      bump(kind);
    },
    mounted: () => mounted,
    mount() {
      mounted = true;
    },
    unmount() {
      mounted = false;
    },
  };
}

/** One guard for the component's lifetime; answers arriving after unmount never count. */
export function useLatestRequest(): LatestRequest {
  const [guard] = useState(latestRequest);
  useEffect(() => {
    guard.mount();
    return () => guard.unmount();
  }, [guard]);
  return guard;
}
