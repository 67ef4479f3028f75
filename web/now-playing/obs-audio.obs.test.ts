// @vitest-environment node
// The audio meter against a real OBS Studio: the password handshake and the volume meters of
// looping tone sources.
import { afterAll, afterEach, beforeAll, expect, it, vi } from "vitest";
import { WebSocket } from "ws";
import { startObsStudio, type ObsStudio } from "../tests/obs-studio";
import { connectObsAudio, disconnectObsAudio, meterToLevel, obsAudioStatus, readAudioLevel, subscribeObsAudio } from "./obs-audio";

let obs: ObsStudio;

beforeAll(async () => {
  vi.stubGlobal("WebSocket", WebSocket);
  obs = await startObsStudio({
    password: "kuv-test-pass",
    tones: [
      { name: "Loud", peak: 0.5 },
      { name: "Soft", peak: 0.1 },
    ],
  });
}, 120_000);

afterAll(async () => {
  vi.unstubAllGlobals();
  await obs?.stop();
});

afterEach(() => disconnectObsAudio());

/** Resolves once `check` holds, re-checked on every change the meter reports and every 50 ms. */
async function until(check: () => boolean, what: string) {
  const end = Date.now() + 30_000;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(obsAudioStatus())}`);
    await new Promise<void>((r) => {
      const stop = subscribeObsAudio(() => r());
      setTimeout(() => (stop(), r()), 50);
    });
  }
}

it("refuses a wrong password", { timeout: 60_000 }, async () => {
  connectObsAudio(obs.url, "wrong", null);
  await until(() => obsAudioStatus().status === "auth", "auth");
});

it("identifies with the password and reads the meters of the chosen input only", { timeout: 90_000 }, async () => {
  connectObsAudio(obs.url, obs.password, null);
  await until(() => obsAudioStatus().status === "live", "live");
  // OBS 29 may list an input twice when it was created just before the meters were asked for.
  const names = () => [...new Set(obsAudioStatus().inputs)].sort().join("|");
  await until(() => names() === "Loud|Soft", "both inputs");

  const level = () => readAudioLevel(1).level;
  await until(() => Math.abs(level() - meterToLevel(0.5)) < 0.02, "the loud tone's level");

  connectObsAudio(obs.url, obs.password, "Soft");
  await until(() => Math.abs(level() - meterToLevel(0.1)) < 0.02, "the soft tone's level");
  expect(names()).toBe("Loud|Soft");
  expect(readAudioLevel(1 / 60).live).toBe(true);
});
