import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { FeedParticipant, FeedRoom } from "./feeds";
import { useCaptureRoom, type RoomCredentials } from "./room";

/** A room source whose join the test settles, recording what the hook did with it. */
function fakeRoom() {
  const listeners = new Set<() => void>();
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
  };
  const join = (p: Partial<FeedParticipant>) => {
    people.push({ identity: "player:1", name: "Ana", attributes: {}, metadata: "", connectionQuality: "good", screenShare: null, ...p });
    for (const l of listeners) l();
  };
  return { room, log, listeners, join, settle: () => settle! };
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
});
