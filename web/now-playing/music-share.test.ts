import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { API_URL_KEY, SESSION_TOKEN_KEY } from "../shell/config";
import { ExternalNowPlayingPush } from "../schemas/external-now-playing";
import {
  MUSIC_SHARE_KEY,
  MUSIC_SHARE_POLL_MS,
  createMusicShare,
  trackPost,
  type MusicShare,
  type NowPlaying,
} from "./music-share";

const G1 = "200000000000000001";
const G2 = "200000000000000002";
const ART_A = "data:image/jpeg;base64,QUFB";
const ART_B = "data:image/jpeg;base64,QkJC";

function song(over: Partial<NowPlaying> = {}): NowPlaying {
  return {
    app: "spotify",
    player: "Spotify",
    title: "Song",
    artist: "Artist",
    album: "Album",
    playing: true,
    durationMs: 200_000,
    progressMs: 10_000,
    artworkData: null,
    ...over,
  };
}

type Post = { guild: string; body: Record<string, unknown>; keys: string[]; auth: string | null };

/**
 * A fake native side (window.__KUV_IPC__, answering like media_now_playing) and a fake service
 * behind fetch that checks posts the way the service does.
 */
function fakes() {
  const player = {
    record: null as NowPlaying | null,
    art: null as string | null,
    reject: null as string | null,
    rejectArt: null as string | null,
    /** While set, native answers wait for it. */
    hold: null as Promise<void> | null,
  };
  const calls: Array<{ onlySpotify: boolean; withArt: boolean }> = [];
  const ipc = {
    receive: undefined as undefined | ((m: unknown) => void),
    post(m: { id: number; cmd: string; args: { onlySpotify: boolean; withArt: boolean } }) {
      calls.push(m.args);
      void (async () => {
        await Promise.resolve();
        if (player.hold) await player.hold;
        const failure = m.args.withArt ? (player.rejectArt ?? player.reject) : player.reject;
        if (m.cmd !== "media_now_playing") ipc.receive!({ id: m.id, ok: false, value: "unknown command" });
        else if (failure) ipc.receive!({ id: m.id, ok: false, value: failure });
        else {
          const value = player.record && { ...player.record, artworkData: m.args.withArt ? player.art : null };
          ipc.receive!({ id: m.id, ok: true, value });
        }
      })();
    },
  };
  window.__KUV_IPC__ = ipc;

  const posts: Post[] = [];
  const service = { fail: [] as Array<number> };
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      const m = /^http:\/\/service\.test\/guilds\/([^/]+)\/now-playing\/external$/.exec(url);
      if (!m || init.method !== "POST") return new Response('{"error":"no route"}', { status: 404 });
      const status = service.fail.shift();
      if (status === 0) throw new TypeError("network down");
      if (status) return new Response('{"error":"service is down"}', { status });
      const body = JSON.parse(String(init.body));
      const checked = ExternalNowPlayingPush.safeParse(body);
      if (!checked.success) return new Response(JSON.stringify({ error: checked.error.flatten() }), { status: 400 });
      const headers = init.headers as Record<string, string>;
      posts.push({ guild: decodeURIComponent(m[1]), body, keys: Object.keys(body), auth: headers.Authorization ?? null });
      return new Response('{"ok":true}', { status: 200 });
    }),
  );
  return { player, calls, posts, service };
}

let share: MusicShare;
let f: ReturnType<typeof fakes>;

function enable(guildId = G1, extra: Record<string, unknown> = {}) {
  localStorage.setItem(MUSIC_SHARE_KEY, JSON.stringify({ enabled: true, guildId, allPlayers: true, ...extra }));
}

/** Advances the clock by one poll period and runs one tick. */
async function tick(ms = MUSIC_SHARE_POLL_MS) {
  vi.advanceTimersByTime(ms);
  await share.runMusicShareTick();
}

const arts = () => f.posts.map((p) => p.body.artworkData);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date"] });
  vi.setSystemTime(new Date("2026-01-01T12:00:00Z"));
  localStorage.clear();
  localStorage.setItem(API_URL_KEY, "http://service.test");
  localStorage.setItem(SESSION_TOKEN_KEY, "tok");
  f = fakes();
  share = createMusicShare();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete window.__KUV_IPC__;
});

describe("settings", () => {
  it.each([
    ["nothing stored", null, { enabled: false, guildId: null, allPlayers: true }],
    ["stored keys win, others stay", '{"enabled":true,"guildId":"1","extra":5}', { enabled: true, guildId: "1", allPlayers: true, extra: 5 }],
    ["not JSON", "{enabled", { enabled: false, guildId: null, allPlayers: true }],
    ["JSON that is no object", "[1,2]", { enabled: false, guildId: null, allPlayers: true }],
  ])("%s", (_name, text, expected) => {
    if (text !== null) localStorage.setItem(MUSIC_SHARE_KEY, text);
    expect(share.loadMusicShareSettings()).toEqual(expected);
  });

  it("returns the same object while the text is unchanged and keeps it through unparsable text", () => {
    localStorage.setItem(MUSIC_SHARE_KEY, '{"enabled":true,"guildId":"7"}');
    const first = share.loadMusicShareSettings();
    expect(share.loadMusicShareSettings()).toBe(first);
    localStorage.setItem(MUSIC_SHARE_KEY, "{broken");
    expect(share.loadMusicShareSettings()).toBe(first);
    localStorage.setItem(MUSIC_SHARE_KEY, '{"enabled":false}');
    const next = share.loadMusicShareSettings();
    expect(next).not.toBe(first);
    expect(next).toEqual({ enabled: false, guildId: null, allPlayers: true });
  });

  it("save merges, writes the whole object, calls listeners and starts a tick", async () => {
    f.player.record = song();
    const listener = vi.fn();
    share.subscribeMusicShare(listener);
    share.saveMusicShareSettings({ enabled: true, guildId: G1 });
    expect(JSON.parse(localStorage.getItem(MUSIC_SHARE_KEY)!)).toEqual({ enabled: true, guildId: G1, allPlayers: true });
    expect(listener).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(f.posts).toHaveLength(1));
    await vi.waitFor(() => expect(listener).toHaveBeenCalledTimes(2));

    share.saveMusicShareSettings({ enabled: false });
    expect(share.loadMusicShareSettings()).toEqual({ enabled: false, guildId: G1, allPlayers: true });
  });

  it("a failed write is ignored: listeners and the tick still run, and the change holds for the page", async () => {
    share = createMusicShare({
      writeStorage: () => {
        throw new Error("quota");
      },
    });
    f.player.record = song();
    const listener = vi.fn();
    share.subscribeMusicShare(listener);
    share.saveMusicShareSettings({ enabled: true, guildId: G1 });
    expect(listener).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(MUSIC_SHARE_KEY)).toBeNull();
    expect(share.loadMusicShareSettings()).toMatchObject({ enabled: true, guildId: G1 });
    await vi.waitFor(() => expect(f.posts).toHaveLength(1));
  });
});

describe("posting a track", () => {
  it("first tick: asks again with art in the same tick and posts the track with its art, keys in order", async () => {
    enable();
    f.player.record = song({ album: "" });
    f.player.art = ART_A;
    await share.runMusicShareTick();
    expect(f.calls).toEqual([
      { onlySpotify: false, withArt: false },
      { onlySpotify: false, withArt: true },
    ]);
    expect(f.posts).toHaveLength(1);
    expect(f.posts[0].guild).toBe(G1);
    expect(f.posts[0].auth).toBe("Bearer tok");
    expect(f.posts[0].keys).toEqual(["playing", "title", "artist", "album", "durationMs", "progressMs", "player", "artworkData"]);
    expect(f.posts[0].body).toEqual({
      playing: true,
      title: "Song",
      artist: "Artist",
      album: null,
      durationMs: 200_000,
      progressMs: 10_000,
      player: "Spotify",
      artworkData: ART_A,
    });
    expect(share.musicShareStatus()).toEqual({ media: { ...song({ album: "" }), artworkData: ART_A }, error: null });
  });

  it("an unchanged track is posted again only after 6 seconds, without art", async () => {
    enable();
    f.player.record = song();
    f.player.art = ART_A;
    await share.runMusicShareTick(); // t=0, posted with art
    const status = share.musicShareStatus();
    await tick(); // t=3: nothing
    expect(f.posts).toHaveLength(1);
    expect(share.musicShareStatus()).not.toBe(status);
    expect(share.musicShareStatus().media?.artworkData).toBe(ART_A);
    await tick(); // t=6: repost
    await tick(); // t=9
    await tick(); // t=12: repost
    expect(arts()).toEqual([ART_A, undefined, undefined]);
    expect(f.posts[1].keys).not.toContain("artworkData");
    expect(f.calls.filter((c) => c.withArt)).toHaveLength(1);
  });

  it("pausing posts playing false at the next tick and resuming posts true", async () => {
    enable();
    f.player.record = song();
    f.player.art = ART_A;
    await share.runMusicShareTick();
    f.player.record = song({ playing: false });
    await tick();
    f.player.record = song({ playing: true });
    await tick();
    expect(f.posts.map((p) => p.body.playing)).toEqual([true, false, true]);
    expect(f.calls.filter((c) => c.withArt)).toHaveLength(1);
  });

  it("the same title and artist in another player is a new track with a new art question", async () => {
    enable();
    f.player.record = song();
    f.player.art = ART_A;
    await share.runMusicShareTick();
    f.player.record = song({ app: "firefox", player: "Firefox" });
    f.player.art = ART_B;
    await tick();
    expect(f.posts.map((p) => [p.body.player, p.body.artworkData])).toEqual([
      ["Spotify", ART_A],
      ["Firefox", ART_B],
    ]);
  });

  it("nothing playing from the start posts nothing", async () => {
    enable();
    for (let i = 0; i < 4; i++) await tick();
    expect(f.posts).toEqual([]);
    expect(f.calls.every((c) => !c.withArt)).toBe(true);
    expect(share.musicShareStatus()).toEqual({ media: null, error: null });
  });

  it("when the music stops, one stop record goes to the current server", async () => {
    enable();
    f.player.record = song();
    f.player.art = ART_A;
    await share.runMusicShareTick();
    f.player.record = null;
    await tick();
    await tick();
    await tick();
    expect(f.posts.map((p) => p.body)).toHaveLength(2);
    expect(f.posts[1]).toMatchObject({ guild: G1, body: { playing: false, title: "" }, keys: ["playing", "title"] });
    expect(share.musicShareStatus()).toEqual({ media: null, error: null });
  });

  it("switching allPlayers while the same track plays adds no post", async () => {
    enable();
    f.player.record = song();
    f.player.art = ART_A;
    await share.runMusicShareTick();
    vi.advanceTimersByTime(1_000);
    share.saveMusicShareSettings({ allPlayers: false });
    await vi.waitFor(() => expect(f.calls.at(-1)).toEqual({ onlySpotify: true, withArt: false }));
    await tick(1_000); // t=2
    expect(f.posts).toHaveLength(1);
    await tick(4_000); // t=6
    expect(f.posts).toHaveLength(2);
  });
});

describe("album art tries", () => {
  // arts: the art answer per try, in order; sent: the art per post until the art is settled.
  it.each([
    {
      name: "a player that never has art: six posts asking for art, then the 6-second rhythm",
      previous: null,
      arts: [null, null, null, null, null, null],
      sent: [undefined, undefined, undefined, undefined, undefined, undefined],
      tries: 6,
    },
    {
      name: "art equal to the previous track's is refused on tries 1 to 3 and sent on try 4",
      previous: ART_A,
      arts: [ART_A, ART_A, ART_A, ART_A],
      sent: [undefined, undefined, undefined, ART_A],
      tries: 4,
    },
    {
      name: "the player moves on to the new art on try 2",
      previous: ART_A,
      arts: [ART_A, ART_B],
      sent: [undefined, ART_B],
      tries: 2,
    },
    {
      name: "different art on the first try is sent with the first post",
      previous: ART_A,
      arts: [ART_B],
      sent: [ART_B],
      tries: 1,
    },
    {
      name: "art the service would refuse counts as none",
      previous: null,
      arts: ["data:image/gif;base64,R0lG", `data:image/png;base64,${"A".repeat(280_000)}`, ART_B],
      sent: [undefined, undefined, ART_B],
      tries: 3,
    },
  ])("$name", async ({ previous, arts: answers, sent, tries }) => {
    enable();
    if (previous) {
      f.player.record = song({ title: "Before" });
      f.player.art = previous;
      await share.runMusicShareTick();
      f.posts.length = 0;
      f.calls.length = 0;
    }
    f.player.record = song();
    for (const art of answers) {
      f.player.art = art;
      await tick();
    }
    expect(arts()).toEqual(sent);
    // Settled: the following ticks ask no more and fall back to the 6-second rhythm.
    await tick();
    expect(f.posts).toHaveLength(answers.length);
    await tick();
    await tick();
    expect(f.posts).toHaveLength(answers.length + 1);
    expect(f.calls.filter((c) => c.withArt)).toHaveLength(tries);
    expect(share.musicShareStatus().media?.artworkData).toBe(sent.at(-1) ?? null);
  });
});

describe("sharing ends or moves", () => {
  it("turning sharing off sends one stop record to the server last posted to", async () => {
    enable();
    f.player.record = song();
    f.player.art = ART_A;
    await share.runMusicShareTick();
    share.saveMusicShareSettings({ enabled: false });
    await vi.waitFor(() => expect(share.musicShareStatus()).toEqual({ media: null, error: null }));
    await tick();
    await tick();
    await tick();
    expect(f.posts).toHaveLength(2);
    expect(f.posts[1]).toMatchObject({ guild: G1, body: { playing: false, title: "" } });
    expect(share.musicShareStatus()).toEqual({ media: null, error: null });
  });

  it("moving to another server: stop to the old one, the track to the new one in the same tick, its art on the fourth post", async () => {
    enable(G1);
    f.player.record = song();
    f.player.art = ART_A;
    await share.runMusicShareTick();
    enable(G2);
    for (let i = 0; i < 5; i++) await tick();
    expect(f.posts.map((p) => [p.guild, p.body.title, p.body.artworkData])).toEqual([
      [G1, "Song", ART_A],
      [G1, "", undefined],
      [G2, "Song", undefined],
      [G2, "Song", undefined],
      [G2, "Song", undefined],
      [G2, "Song", ART_A],
    ]);
  });

  it("turning sharing off and on again during one track behaves like a move", async () => {
    enable(G1);
    f.player.record = song();
    f.player.art = ART_A;
    await share.runMusicShareTick();
    localStorage.setItem(MUSIC_SHARE_KEY, JSON.stringify({ enabled: false, guildId: G1 }));
    await tick();
    enable(G1);
    for (let i = 0; i < 4; i++) await tick();
    expect(arts()).toEqual([ART_A, undefined, undefined, undefined, undefined, ART_A]);
    expect(f.posts[1].body).toEqual({ playing: false, title: "" });
  });

  it("signed out: the stop record goes to the last server without a token", async () => {
    enable();
    f.player.record = song();
    await share.runMusicShareTick();
    localStorage.removeItem(SESSION_TOKEN_KEY);
    await tick();
    await tick();
    expect(f.posts.slice(1)).toEqual([{ guild: G1, body: { playing: false, title: "" }, keys: ["playing", "title"], auth: null }]);
  });

  it("a failed stop record to the old server is not retried", async () => {
    enable(G1);
    f.player.record = song();
    f.player.art = ART_A;
    await share.runMusicShareTick();
    f.service.fail.push(500);
    enable(G2);
    await tick();
    await tick();
    // The failed stop to G1 is gone; G2 gets the track (asking for art each tick).
    expect(f.posts.map((p) => [p.guild, p.body.title])).toEqual([
      [G1, "Song"],
      [G2, "Song"],
      [G2, "Song"],
    ]);
    expect(share.musicShareStatus().error).toBeNull();
  });
});

describe("failures and the one-tick guard", () => {
  it("a rejected native call shows its text, posts nothing, and the next tick tries again", async () => {
    enable();
    f.player.record = song();
    f.player.reject = "media session: the player did not answer";
    await share.runMusicShareTick();
    expect(f.posts).toEqual([]);
    expect(share.musicShareStatus()).toEqual({ media: null, error: "media session: the player did not answer" });
    f.player.reject = null;
    await tick();
    expect(f.posts).toHaveLength(1);
    expect(share.musicShareStatus().error).toBeNull();
  });

  it("a rejected call with art is not counted as a try", async () => {
    enable();
    f.player.record = song({ title: "Before" });
    f.player.art = ART_A;
    await share.runMusicShareTick();
    f.player.record = song();
    await tick(); // try 1, refused
    f.player.rejectArt = "art failed";
    await tick(); // rejected: nothing posted, not counted
    expect(share.musicShareStatus().error).toBe("art failed");
    f.player.rejectArt = null;
    await tick(); // try 2
    await tick(); // try 3
    await tick(); // try 4: accepted
    expect(arts()).toEqual([ART_A, undefined, undefined, undefined, ART_A]);
  });

  it("a failed post shows the service's message and is retried at the next tick; accepted art is not sent again", async () => {
    enable();
    f.player.record = song();
    f.player.art = ART_A;
    f.service.fail.push(503);
    await share.runMusicShareTick();
    expect(share.musicShareStatus()).toEqual({ media: null, error: "service is down" });
    f.service.fail.push(0);
    await tick();
    expect(share.musicShareStatus().error).toBe("Cannot reach the server. Check your internet connection.");
    await tick();
    expect(f.posts).toHaveLength(1);
    expect(f.posts[0].keys).not.toContain("artworkData");
    expect(share.musicShareStatus().error).toBeNull();
    expect(f.calls.filter((c) => c.withArt)).toHaveLength(1);
  });

  it("a failed stop record when the music stops is retried", async () => {
    enable();
    f.player.record = song();
    await share.runMusicShareTick();
    f.player.record = null;
    f.service.fail.push(500);
    await tick();
    expect(share.musicShareStatus().error).toBe("service is down");
    await tick();
    await tick();
    expect(f.posts.map((p) => p.body.title)).toEqual(["Song", ""]);
  });

  it("a save during a tick: its own tick returns at once, the next timer tick applies the change", async () => {
    enable(G1);
    f.player.record = song();
    let release!: () => void;
    f.player.hold = new Promise((r) => (release = r));
    const stop = share.startMusicShare();
    await vi.waitFor(() => expect(f.calls).toHaveLength(1));
    const listener = vi.fn();
    share.subscribeMusicShare(listener);
    share.saveMusicShareSettings({ guildId: G2 });
    expect(listener).toHaveBeenCalledTimes(1); // the save; its tick returned without calling
    await Promise.resolve();
    expect(f.calls).toHaveLength(1);
    release();
    f.player.hold = null;
    await vi.waitFor(() => expect(f.posts).toHaveLength(1));
    expect(f.posts[0].guild).toBe(G1);
    await vi.advanceTimersByTimeAsync(MUSIC_SHARE_POLL_MS);
    await vi.waitFor(() => expect(f.posts).toHaveLength(3));
    expect(f.posts.map((p) => [p.guild, p.body.title])).toEqual([
      [G1, "Song"],
      [G1, ""],
      [G2, "Song"],
    ]);
    stop();
  });

  it("start ticks at once and every 3 seconds; stop ends the ticks without a post", async () => {
    enable();
    const stop = share.startMusicShare();
    await vi.waitFor(() => expect(f.calls).toHaveLength(1));
    await vi.advanceTimersByTimeAsync(3 * MUSIC_SHARE_POLL_MS);
    expect(f.calls).toHaveLength(4);
    stop();
    await vi.advanceTimersByTimeAsync(3 * MUSIC_SHARE_POLL_MS);
    expect(f.calls).toHaveLength(4);
    expect(f.posts).toEqual([]);
  });

  it("a listener that throws does not stop the others", async () => {
    enable();
    const good = vi.fn();
    share.subscribeMusicShare(() => {
      throw new Error("bad listener");
    });
    const off = share.subscribeMusicShare(good);
    await share.runMusicShareTick();
    expect(good).toHaveBeenCalledTimes(1);
    off();
    await tick();
    expect(good).toHaveBeenCalledTimes(1);
  });
});

describe("track post limits", () => {
  it("cuts texts the service would refuse and clamps times, so the post passes", () => {
    const long = "x".repeat(299) + "😀" + "y".repeat(50);
    const post = trackPost(song({ title: `  ${long}`, artist: " Artist ", player: "p".repeat(100), durationMs: 1e12, progressMs: -5 }));
    expect(post.title).toBe("x".repeat(299));
    expect(post.artist).toBe(" Artist ");
    expect(post.player).toHaveLength(80);
    expect([post.durationMs, post.progressMs]).toEqual([86_400_000, 0]);
    expect(ExternalNowPlayingPush.safeParse(post).success).toBe(true);
  });
});
