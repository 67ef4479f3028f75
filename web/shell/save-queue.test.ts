import { describe, expect, it } from "vitest";
import { saveQueue } from "./save-queue";

/** A save whose answer the test gives. */
function pending() {
  let settle!: (ok: boolean) => void;
  const sent: string[] = [];
  const make = (name: string) => () => {
    sent.push(name);
    return new Promise<string>((resolve, reject) => {
      settle = (ok) => (ok ? resolve(name) : reject(new Error(name)));
    });
  };
  return { make, sent, settle: (ok: boolean) => settle(ok) };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("saveQueue", () => {
  it.each([
    ["accepted", true],
    ["refused", false],
  ])("a later save goes out only once the earlier one is answered (%s)", async (_name, ok) => {
    const queue = saveQueue();
    const a = pending();
    const b = pending();
    const first = queue.run("config", a.make("a"));
    const second = queue.run("config", b.make("b"));
    await tick();
    expect([a.sent, b.sent]).toEqual([["a"], []]);

    // In the first answer's handler a later save is still to come.
    const seen = first.then(
      () => queue.busy("config"),
      () => queue.busy("config"),
    );
    a.settle(ok);
    expect(await seen).toBe(true);
    await tick();
    expect(b.sent).toEqual(["b"]);
    b.settle(true);
    await expect(second).resolves.toBe("b");
    expect(queue.busy("config")).toBe(false);
  });

  it("keeps resources apart: a slow save of one holds no other", async () => {
    const queue = saveQueue();
    const slow = pending();
    const other = pending();
    void queue.run("guild-1", slow.make("slow"));
    void queue.run("guild-2", other.make("other"));
    await tick();
    expect(other.sent).toEqual(["other"]);
    expect([queue.busy("guild-1"), queue.busy("guild-2"), queue.busy("guild-3")]).toEqual([true, true, false]);
  });

  it("goes on after a save that throws before it is sent", async () => {
    const queue = saveQueue();
    await expect(queue.run("x", () => Promise.reject(new Error("bad body")))).rejects.toThrow("bad body");
    await expect(queue.run("x", async () => "next")).resolves.toBe("next");
    expect(queue.busy("x")).toBe(false);
  });
});
