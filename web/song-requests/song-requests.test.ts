import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { SongRequestConfig } from "../schemas/song-requests";

const valid = { enabled: true, commandName: "!sr", maxQueueLength: 20, subOnlyMode: false, requireModApproval: false, overlayWidgetId: null };

describe("SongRequestConfig", () => {
  it.each([
    ["a name with !", { commandName: "!song_req-2" }, "!song_req-2"],
    ["a name without !", { commandName: "SR" }, "SR"],
    ["blanks around the name", { commandName: "  !sr  " }, "!sr"],
    ["40 characters", { commandName: "x".repeat(40) }, "x".repeat(40)],
    ["a widget", { overlayWidgetId: "w1", maxQueueLength: 200 }, "!sr"],
  ])("takes %s", (_name, change, commandName) => {
    const parsed = SongRequestConfig.parse({ ...valid, ...change });
    expect(parsed.commandName).toBe(commandName);
  });

  it.each([
    ["an empty name", { commandName: "   " }, "commandName"],
    ["two !", { commandName: "!!sr" }, "commandName"],
    ["a space inside", { commandName: "!s r" }, "commandName"],
    ["41 characters", { commandName: "x".repeat(41) }, "commandName"],
    ["a queue of 0", { maxQueueLength: 0 }, "maxQueueLength"],
    ["a queue of 201", { maxQueueLength: 201 }, "maxQueueLength"],
    ["a fractional queue", { maxQueueLength: 2.5 }, "maxQueueLength"],
    ["a missing widget field", { overlayWidgetId: undefined }, "overlayWidgetId"],
  ])("refuses %s", (_name, change, field) => {
    const result = SongRequestConfig.safeParse({ ...valid, ...change });
    expect(result.success).toBe(false);
    expect(Object.keys(result.error!.flatten().fieldErrors)).toEqual([field]);
  });

  it("says which characters a name may have", () => {
    const result = SongRequestConfig.safeParse({ ...valid, commandName: "!s r" });
    expect(result.error!.flatten().fieldErrors.commandName).toEqual(["may only contain letters, numbers, - and _ (optionally prefixed with !)"]);
  });
});

describe("studio.tools texts", () => {
  const read = (lng: string) => readFileSync(resolve(process.cwd(), `../locales/${lng}/studio.tools.json`), "utf8");
  // Every key with its placeholders, in file order.
  const shape = (json: string) => JSON.stringify(JSON.parse(json), (_k, v) => (typeof v === "string" ? (v.match(/\{\{\w+\}\}/g) ?? []).join() : v));

  it("Dutch has the English keys and placeholders, in Dutch", () => {
    expect(shape(read("nl"))).toBe(shape(read("en")));
    expect(JSON.parse(read("nl")).songRequests.queue).toBe("Wachtrij ({{count}})");
  });
});
