import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FeedParticipant, FeedRoom } from "./feeds";
import { REJOIN_FIRST_MS, useCaptureRoom, type RoomCredentials } from "./room";

/** A room source whose join the test settles, recording what the hook did with it. */
function fakeRoom() {
  const listeners = new Set<() => void>();
  const endings = new Set<(e: Error) => void>();
  const log: string[] = [];
  let settle: { ok: () => void; fail: (e: unknown) => void } | null = null;
  const people: FeedParticipant[] = [];
  const room: FeedRoom = {
    participants: () => people,
    subscribe(onChange) {
      listeners.add(onChange);
      return () => listeners.delete(onChange);
    },
    connect(url, token) {
      log.push(`connect ${url} ${token}`);
      return new Promise((ok, fail) => (settle = { ok, fail }));
    },
    disconnect: () => log.push("disconnect"),
    onEnd(onEnd) {
      endings.add(onEnd);
      return () => endings.delete(onEnd);
    },
  };
  const end = (text: string) => {
    for (const e of [...endings]) e(new Error(text));
  };
  const join = (p: Partial<FeedParticipant>) => {
    people.push({ identity: "player:1", name: "Ana", attributes: {}, metadata: "", connectionQuality: "good", screenShare: null, ...p });
    for (const l of listeners) l();
  };
  return { room, log, listeners, endings, join, end, settle: () => settle! };
}

const creds = (token: string): RoomCredentials => ({ url: "ws://lk", token });

describe("useCaptureRoom", () => {
  it("shows the room only once joined, follows its changes, and leaves it when the credentials change", async () => {
    const rooms = [fakeRoom(), fakeRoom()];
    let made = 0;
    const { result, rerender } = renderHook(({ c }) => useCaptureRoom(c, () => rooms[made++].room), { initialProps: { c: creds("t1") as RoomCredentials | null } });
    await act(async () => undefined);
    const [first, second] = rooms;
    expect(first.log).toEqual(["connect ws://lk t1"]);
    act(() => first.join({}));
    expect(result.current.feeds).toEqual([]); // not joined yet
    await act(async () => first.settle().ok());
    expect(result.current.feeds.map((f) => f.identity)).toEqual(["player:1"]);
    act(() => first.join({ identity: "player:2", name: "Bo" }));
    expect(result.current.feeds.map((f) => f.name)).toEqual(["Ana", "Bo"]);

    rerender({ c: creds("t2") });
    await act(async () => undefined);
    expect(first.log).toEqual(["connect ws://lk t1", "disconnect"]);
    expect(first.listeners.size).toBe(0);
    expect(second.log).toEqual(["connect ws://lk t2"]);
    expect(result.current.feeds).toEqual([]);

    rerender({ c: null });
    expect(second.log).toEqual(["connect ws://lk t2", "disconnect"]);
    expect(second.listeners.size).toBe(0);
  });

  it.each([
    ["an Error", new Error("could not establish signal connection"), "could not establish signal connection"],
    ["anything else", 42, "42"],
  ])("a failed join of %s gives its text and leaves the room", async (_name, rejection, text) => {
    const r = fakeRoom();
    const { result, unmount } = renderHook(() => useCaptureRoom(creds("t"), () => r.room));
    await act(async () => undefined);
    await act(async () => r.settle().fail(rejection));
    expect(result.current).toEqual({ feeds: [], error: text });
    expect(r.log).toContain("disconnect");
    unmount();
  });

  it("a view closed while the join is under way leaves, and a late join changes nothing", async () => {
    const r = fakeRoom();
    const { result, unmount } = renderHook(() => useCaptureRoom(creds("t"), () => r.room));
    await act(async () => undefined);
    unmount();
    expect(r.log).toEqual(["connect ws://lk t", "disconnect"]);
    await act(async () => r.settle().ok());
    expect(result.current.feeds).toEqual([]);
  });

  describe("a joined room that ends by itself", () => {
    afterEach(() => {
      vi.useRealTimers();
    });

    it("shows its text, leaves it and joins again, one room at a time, until a join holds", async () => {
      vi.useFakeTimers();
      const rooms = [fakeRoom(), fakeRoom(), fakeRoom()];
      let made = 0;
      const { result, unmount } = renderHook(() => useCaptureRoom(creds("t"), () => rooms[made++].room));
      await act(async () => undefined);
      const [first, second, third] = rooms;
      await act(async () => first.settle().ok());
      act(() => first.join({}));
      expect(result.current.feeds).toHaveLength(1);

      act(() => first.end("Live view lost (the picture connection ended)."));
      expect(result.current).toEqual({ feeds: [], error: "Live view lost (the picture connection ended)." });
      expect(first.log).toEqual(["connect ws://lk t", "disconnect"]);
      expect(first.listeners.size + first.endings.size).toBe(0);
      expect(made).toBe(1);

      // Joined again after a while; a join that fails tries once more, later.
      await act(async () => vi.advanceTimersByTimeAsync(REJOIN_FIRST_MS));
      expect(second.log).toEqual(["connect ws://lk t"]);
      await act(async () => second.settle().fail(new Error("could not establish signal connection")));
      expect(result.current.error).toBe("could not establish signal connection");
      expect(second.log).toEqual(["connect ws://lk t", "disconnect"]);
      await act(async () => vi.advanceTimersByTimeAsync(REJOIN_FIRST_MS));
      expect(made).toBe(2);
      await act(async () => vi.advanceTimersByTimeAsync(REJOIN_FIRST_MS));
      expect(third.log).toEqual(["connect ws://lk t"]);
      await act(async () => third.settle().ok());
      act(() => third.join({ identity: "player:2", name: "Bo" }));
      expect(result.current).toEqual({ feeds: [expect.objectContaining({ identity: "player:2" })], error: null });

      unmount();
      expect(third.log).toEqual(["connect ws://lk t", "disconnect"]);
      await act(async () => vi.advanceTimersByTimeAsync(60_000));
      expect(made).toBe(3);
    });

    it("a view closed while waiting to join again joins nothing", async () => {
      vi.useFakeTimers();
      const rooms = [fakeRoom(), fakeRoom()];
      let made = 0;
      const { unmount } = renderHook(() => useCaptureRoom(creds("t"), () => rooms[made++].room));
      await act(async () => undefined);
      await act(async () => rooms[0].settle().ok());
      act(() => rooms[0].end("Live view lost (RoomDeleted)."));
      unmount();
      await act(async () => vi.advanceTimersByTimeAsync(60_000));
      expect(made).toBe(1);
    });
  });
});
