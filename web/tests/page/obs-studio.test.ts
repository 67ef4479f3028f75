// The shell's OBS client against real OBS Studio (Debian's 29, headless on a private Xvfb). That
// build has no browser-source kind, which is one of the cases under test; the duplicate rule is
// checked on a source of a kind it has.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import { ObsWebSocketClient } from "../../shell/obs";
import { startObsStudio, type ObsStudio } from "../obs-studio";

let obs: ObsStudio | undefined;
let client: ObsWebSocketClient;
let scene = "";

beforeAll(async () => {
  obs = await startObsStudio();
  client = new ObsWebSocketClient(WebSocket as unknown as typeof globalThis.WebSocket);
  await client.connect(obs.url, "", 30_000);
  scene = (await client.scenes()).current;
}, 120_000);

afterAll(async () => {
  client?.close();
  await obs?.stop();
}, 60_000);

async function copiesIn(sceneName: string, sourceName: string): Promise<number> {
  const { sceneItems } = (await client.request("GetSceneItemList", { sceneName })) as { sceneItems: Array<{ sourceName: string }> };
  return sceneItems.filter((i) => i.sourceName === sourceName).length;
}

describe("ObsWebSocketClient with OBS Studio", () => {
  it("says why the browser source cannot be made where OBS has no browser-source kind", async () => {
    expect(scene).not.toBe("");
    await expect(client.ensureBrowserSource(scene, "KUV Alerts", "https://example.test/overlay/a", 800, 200)).rejects.toThrow(
      /^Your specified input kind is not supported by OBS/,
    );
  });

  it("repeating it keeps one scene item of the source in each scene and updates its settings", async () => {
    const name = "KUV Overlay";
    await client.request("CreateInput", { sceneName: scene, inputName: name, inputKind: "color_source_v3", inputSettings: {} });
    for (const width of [640, 800, 1024]) {
      await expect(client.ensureBrowserSource(scene, name, `https://example.test/overlay/${width}`, width, 120)).resolves.toBe("updated");
    }
    expect(await copiesIn(scene, name)).toBe(1);

    await client.request("CreateScene", { sceneName: "KUV Second" });
    for (let i = 0; i < 2; i++) await client.ensureBrowserSource("KUV Second", name, "https://example.test/overlay/2", 1280, 720);
    expect(await copiesIn("KUV Second", name)).toBe(1);
    expect(await copiesIn(scene, name)).toBe(1);

    const { inputSettings } = (await client.request("GetInputSettings", { inputName: name })) as { inputSettings: Record<string, unknown> };
    expect(inputSettings).toMatchObject({ url: "https://example.test/overlay/2", width: 1280, height: 720, reroute_audio: true, shutdown: false });
  });
});
