import { useState } from "react";

/**
 * Saves of one resource go out one after another, in the order they were made: a later save never
 * overtakes an earlier one, so the service ends on the last save it accepted, and the answer of the
 * last save is what the page shows.
 */
export type SaveQueue = {
  /** Sends once every earlier save of `key` has been answered; settles with this save's answer. */
  run<T>(key: string, send: () => Promise<T>): Promise<T>;
  /** Whether saves of `key` are waiting or on their way; in an answer's handler: a later one follows. */
  busy(key: string): boolean;
};

export function saveQueue(): SaveQueue {
  const queues = new Map<string, { tail: Promise<unknown>; count: number }>();
  return {
    run<T>(key: string, send: () => Promise<T>): Promise<T> {
      const waiting = queues.get(key);
      const queue = waiting ?? { tail: Promise.resolve(), count: 0 };
      queues.set(key, queue);
      queue.count++;
      const done = () => {
        if (--queue.count === 0 && queues.get(key) === queue) queues.delete(key);
      };
      // With nothing before it the save goes out at once (a page going away still sends it).
      const answer = waiting ? queue.tail.then(send) : new Promise<T>((resolve) => resolve(send()));
      queue.tail = answer.catch(() => undefined);
      return answer.then(
        (value) => {
          done();
          return value;
        },
        (error: unknown) => {
          done();
          throw error;
        },
      );
    },
    busy: (key) => (queues.get(key)?.count ?? 0) > 0,
  };
}

/** One queue for the component's lifetime. */
export function useSaveQueue(): SaveQueue {
  const [queue] = useState(saveQueue);
  return queue;
}
