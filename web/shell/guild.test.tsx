import { render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { pickGuild, readGuilds, useGuild, type Guild } from "./guild";

const g = (id: string, botIn = false): Guild => ({ id, name: `Server ${id}`, icon: null, botIn });

describe("guild selection", () => {
  it.each([
    ["stored and still listed", [g("1"), g("2", true)], "1", "1"],
    ["stored but gone: first with the bot", [g("1"), g("2", true)], "9", "2"],
    ["nothing stored, no bot anywhere: first", [g("1"), g("2")], null, "1"],
    ["empty list", [], "1", null],
  ])("%s", (_name, guilds, stored, expected) => {
    expect(pickGuild(guilds, stored)).toBe(expected);
  });

  it("reads /guilds answers and drops entries that are not servers", () => {
    expect(readGuilds([{ id: "1", name: "A", botIn: true }, { name: "no id" }, null, { id: "2", name: "B", icon: 5 }])).toEqual([
      { id: "1", name: "A", botIn: true },
      { id: "2", name: "B", icon: null },
    ]);
    expect(readGuilds({ guilds: [{ id: "3", name: "C" }] })).toEqual([{ id: "3", name: "C" }]);
    expect(() => readGuilds({ error: "nope" })).toThrow();
    expect(() => readGuilds("<html>")).toThrow();
  });

  it("throws the exact text outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const Probe = () => {
      useGuild();
      return null;
    };
    expect(() => render(<Probe />)).toThrow("useGuild must be used within GuildProvider");
  });
});
