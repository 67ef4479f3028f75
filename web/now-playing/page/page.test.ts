import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { npDesignTemplates } from "../../schemas/now-playing-templates";
import type { NowPlayingConfig, NowPlayingConfigUpdate } from "../../schemas/now-playing-config";
import { chatReply, discordProgressBar } from "./chat-reply";
import { createConfigSaver } from "./config-saver";
import { DEFAULT_CONFIG, readConfig, readPreview, readTrack } from "./data";
import { sampleTracks } from "./samples";

function saverWith(answer: (body: NowPlayingConfigUpdate) => Promise<unknown> = (body) => Promise.resolve({ ...shown, ...body })) {
  const puts: NowPlayingConfigUpdate[] = [];
  const errors: string[] = [];
  const saver = createConfigSaver(DEFAULT_CONFIG, {
    put: (body) => {
      puts.push(body);
      return answer(body);
    },
    onChange: (c) => (shown = c),
    onError: (m) => errors.push(m),
  });
  return { saver, puts, errors };
}
let shown: NowPlayingConfig = DEFAULT_CONFIG;

describe("saving the settings", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    shown = DEFAULT_CONFIG;
  });
  afterEach(() => vi.useRealTimers());

  it("shows a change at once and sends changes made within the delay as one PUT of only those fields", async () => {
    const { saver, puts } = saverWith();
    saver.patch({ idleText: "Pauze" }, 600);
    expect(shown.idleText).toBe("Pauze");
    vi.advanceTimersByTime(500);
    saver.patch({ replyTemplate: "{title}" }, 300); // restarts the timer
    vi.advanceTimersByTime(299);
    expect(puts).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(puts).toEqual([{ idleText: "Pauze", replyTemplate: "{title}" }]);
    await vi.runAllTimersAsync();
    expect(shown.replyTemplate).toBe("{title}");
    saver.patch({ hideAds: false });
    expect(puts[1]).toEqual({ hideAds: false });
  });

  it("sends the OBS password but never keeps it, even when the service answers it", async () => {
    const { saver, puts } = saverWith((body) => Promise.resolve({ ...shown, ...body, hasObsPassword: true }));
    saver.patch({ obsWsPassword: "geheim" }, 700);
    expect(shown).not.toHaveProperty("obsWsPassword");
    vi.advanceTimersByTime(700);
    expect(puts).toEqual([{ obsWsPassword: "geheim" }]);
    await vi.runAllTimersAsync();
    expect(shown).not.toHaveProperty("obsWsPassword");
    expect(shown.hasObsPassword).toBe(true);
    expect(JSON.stringify(shown)).not.toContain("geheim");
  });

  it("puts a failed save's fields back at what the service holds, unless edited again or sent since", async () => {
    const settle: Array<{ ok: (v: unknown) => void; fail: (e: unknown) => void }> = [];
    const { saver, puts, errors } = saverWith(() => new Promise((ok, fail) => settle.push({ ok, fail })));
    saver.patch({ hiddenOnStream: true, idleText: "A", hideAds: false });
    saver.patch({ idleText: "B" }); // sent again, by a later save
    saver.patch({ replyTemplate: "R" }, 600); // waiting
    saver.patch({ hideAds: false }, 600); // waiting again
    // The second save goes out once the first is answered.
    expect(puts).toEqual([{ hiddenOnStream: true, idleText: "A", hideAds: false }]);
    settle[0].fail(new Error(""));
    await vi.advanceTimersByTimeAsync(0);
    expect(puts).toEqual([{ hiddenOnStream: true, idleText: "A", hideAds: false }, { idleText: "B" }]);
    expect(errors).toEqual(["Opslaan mislukt"]);
    expect(shown).toMatchObject({ hiddenOnStream: false, idleText: "B", hideAds: false, replyTemplate: "R" });
    settle[1].fail(new Error("weg"));
    await vi.advanceTimersByTimeAsync(0);
    expect(errors).toEqual(["Opslaan mislukt", "weg"]);
    expect(shown.idleText).toBe(DEFAULT_CONFIG.idleText);
  });

  it("takes the answer, except fields edited since and a design that is not the newest", async () => {
    let answer!: (value: unknown) => void;
    const { saver, puts } = saverWith(() => new Promise((r) => (answer = r)));
    const first = npDesignTemplates[1].build();
    const newer = npDesignTemplates[2].build();
    saver.patch({ layout: first, idleText: "a" });
    saver.patch({ layout: newer, idleText: "b" }, 800); // edited again while the save is under way
    answer({ ...DEFAULT_CONFIG, layout: first, idleText: "a", historyDays: 9 });
    await vi.advanceTimersByTimeAsync(0);
    expect(shown.layout).toBe(newer);
    expect(shown.idleText).toBe("b");
    expect(shown.historyDays).toBe(9); // the service's own change is taken
    await vi.advanceTimersByTimeAsync(800);
    expect(puts[1]).toEqual({ layout: newer, idleText: "b" });
  });

  it("keeps the local design when the save carried none, and an earlier save's answer never undoes a later one", async () => {
    const answers: Array<(value: unknown) => void> = [];
    const { saver } = saverWith(() => new Promise((r) => answers.push(r)));
    const local = shown.layout;
    saver.patch({ idleText: "one" });
    saver.patch({ idleText: "two" });
    answers[0]({ ...DEFAULT_CONFIG, idleText: "one" });
    await vi.advanceTimersByTimeAsync(0);
    expect(shown.idleText).toBe("two");
    answers[1]({ ...DEFAULT_CONFIG, idleText: "two", layout: npDesignTemplates[5].build() });
    await vi.advanceTimersByTimeAsync(0);
    expect(shown.idleText).toBe("two");
    expect(shown.layout).toBe(local);
  });

  it.each([
    ["accepted, then the next refused: the first stays", true, false, true],
    ["refused, then the next accepted: the next holds", false, true, false],
    ["both refused: back to what was stored", false, false, false],
  ])("overlapping hide and show, %s", async (_name, firstOk, secondOk, hidden) => {
    // The service's state after each save (a refused one changes nothing); it answers the newest
    // save on its way first, as a slow save and a quick refusal do.
    let held = DEFAULT_CONFIG;
    const waiting: Array<{ save: number; settle: (ok: boolean) => void }> = [];
    let sent = 0;
    const { saver, errors } = saverWith((body) => {
      const save = sent++;
      return new Promise((resolve, reject) =>
        waiting.push({
          save,
          settle: (ok) => {
            if (!ok) return reject(new Error("nee"));
            held = { ...held, ...body } as NowPlayingConfig;
            resolve(held);
          },
        }),
      );
    });
    saver.patch({ hiddenOnStream: true });
    saver.patch({ hiddenOnStream: false });
    for (let answered = 0; answered < 2; answered++) {
      await vi.advanceTimersByTimeAsync(0);
      const next = waiting.pop()!;
      next.settle(next.save === 0 ? firstOk : secondOk);
    }
    await vi.advanceTimersByTimeAsync(0);
    expect([shown.hiddenOnStream, held.hiddenOnStream]).toEqual([hidden, hidden]);
    expect(errors).toHaveLength(Number(!firstOk) + Number(!secondOk));
  });

  it("reports a refused save with the service's message, or a fixed text", async () => {
    const { saver, errors } = saverWith(() => Promise.reject(new Error("popupLengthSeconds: Number must be less than or equal to 120")));
    saver.patch({ popupLengthSeconds: 500 });
    await vi.advanceTimersByTimeAsync(0);
    const silent = saverWith(() => Promise.reject(new Error("")));
    silent.saver.patch({ hideAds: true });
    await vi.advanceTimersByTimeAsync(0);
    expect([...errors, ...silent.errors]).toEqual(["popupLengthSeconds: Number must be less than or equal to 120", "Opslaan mislukt"]);
  });

  it("sends what is still waiting when the page goes away", () => {
    const { saver, puts } = saverWith();
    saver.patch({ idleText: "bijna" }, 600);
    saver.flush();
    expect(puts).toEqual([{ idleText: "bijna" }]);
    vi.advanceTimersByTime(600);
    expect(puts).toHaveLength(1);
  });
});

describe("reading answers", () => {
  it("takes the fields the schema accepts and keeps the others", () => {
    const previous = { ...DEFAULT_CONFIG, idleText: "oud", historyDays: 12 };
    const read = readConfig({ idleText: 5, historyDays: 40, layout: { canvas: "x" }, obsWsPassword: "leak", chatCommands: ["!ok"] }, previous)!;
    expect(read.idleText).toBe("oud");
    expect(read.historyDays).toBe(40);
    expect(read.layout).toBe(previous.layout);
    expect(read.chatCommands).toEqual(["!ok"]);
    expect(read).not.toHaveProperty("obsWsPassword");
    expect(readConfig("nope")).toBeNull();
  });

  it("keeps the previous track for a track it cannot read, and takes null as nothing playing", () => {
    const before = readPreview({ track: { title: "A", isPlaying: true } })!;
    expect(readPreview({ track: 7 }, before)!.track).toBe(before.track);
    expect(readPreview({ track: null }, before)!.track).toBeNull();
    expect(readTrack({ title: "B", durationMs: "long", progressMs: -4 })).toMatchObject({ durationMs: 0, progressMs: 0, isPlaying: false });
  });
});

describe("chat answers", () => {
  const track = { ...sampleTracks[0].track, updatedAt: 0, url: null };

  it.each([
    ["SPOTIFY", "{title} · {link}", "Midnight Drive · https://open.spotify.com/track/…"],
    ["NONE", "{title} · {link}", "Midnight Drive"],
    ["SPOTIFY", "{artist} {album} {progress}/{duration} {requester} {user}", "Neon Harbor City Lights 1:37/4:03 lisa_speelt kijker_jonas"],
  ] as const)("link mode %s fills %s", (linkMode, replyTemplate, expected) => {
    expect(chatReply({ ...DEFAULT_CONFIG, linkMode, replyTemplate }, track, 0)).toBe(expected);
  });

  it("draws Discord's bar with sixteen strokes around the dot", () => {
    expect(discordProgressBar(track, 0)).toBe("1:37 ━━━━━━●────────── 4:03");
    expect(discordProgressBar({ ...track, progressMs: 243_000 }, 0)).toBe("4:03 ━━━━━━━━━━━━━━━━● 4:03");
    expect(discordProgressBar({ ...track, progressMs: 0 }, 0)).toBe("0:00 ●──────────────── 4:03");
  });
});
