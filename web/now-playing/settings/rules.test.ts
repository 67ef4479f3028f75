import { describe, expect, it } from "vitest";
import { readSpotifyConnection } from "../../schemas/now-playing-sources";
import { moveSource, parseCommandNames } from "./rules";

describe("parseCommandNames", () => {
  it.each([
    ["song np,  !Now", ["!song", "!np", "!Now"]],
    ["a,b\tc\nd e f g", ["!a", "!b", "!c", "!d", "!e"]],
    [" ,, ,\t", []],
    ["!!x", ["!!x"]],
  ])("%j gives %j", (text, names) => expect(parseCommandNames(text)).toEqual(names));
});

describe("moveSource", () => {
  const order = ["SPOTIFY", "EXTERNAL", "MANUAL"];
  it("swaps with the neighbour and refuses the ends", () => {
    expect(moveSource(order, 0, 1)).toEqual(["EXTERNAL", "SPOTIFY", "MANUAL"]);
    expect(moveSource(order, 2, -1)).toEqual(["SPOTIFY", "MANUAL", "EXTERNAL"]);
    expect(moveSource(order, 0, -1)).toBeNull();
    expect(moveSource(order, 2, 1)).toBeNull();
  });
});

describe("readSpotifyConnection", () => {
  it("reads what it knows and treats an unknown error code as a failed connection", () => {
    expect(readSpotifyConnection(null)).toBeNull();
    expect(readSpotifyConnection([])).toBeNull();
    const read = readSpotifyConnection({ connected: "yes", lastError: "rate_limited", connectedAt: 0, clientIdHint: 42 });
    expect(read).toMatchObject({ connected: false, lastError: "unknown", connectedAt: "1970-01-01T00:00:00.000Z", clientIdHint: null });
  });
});
