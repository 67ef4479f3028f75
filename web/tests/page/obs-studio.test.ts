// The shell's OBS client against real OBS Studio (Debian's 29, headless on a private Xvfb). That
// build has no browser-source kind, which is one of the cases under test; the duplicate rule is
// checked on a source of a kind it has.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import { ObsWebSocketClient } from "../../shell/obs";

const home = mkdtempSync(join(tmpdir(), "kuv-obs-"));
let xvfb: ChildProcess | undefined;
let obs: ChildProcess | undefined;
let url = "";
let client: ObsWebSocketClient;
let scene = "";

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address() as AddressInfo;
  await new Promise((r) => server.close(r));
  return port;
}

/** Xvfb picks a free display itself and writes its number to fd 3. */
async function startXvfb(): Promise<string> {
  xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x720x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise<string>((resolve, reject) => {
    let out = "";
    xvfb!.stdio[3]!.on("data", (chunk: Buffer) => {
      out += chunk.toString();
      if (out.includes("\n")) resolve(`:${out.trim()}`);
    });
    xvfb!.once("exit", (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return display;
}

function writeConfig(port: number): void {
  const dir = join(home, ".config/obs-studio");
  mkdirSync(join(dir, "plugin_config/obs-websocket"), { recursive: true });
  // 29.0.2 reads the [OBSWebSocket] section; later versions the plug-in's config.json.
  writeFileSync(
    join(dir, "global.ini"),
    `[General]\nFirstRun=true\nLastVersion=486539266\n\n[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort=${port}\nAuthRequired=false\n`,
  );
  writeFileSync(
    join(dir, "plugin_config/obs-websocket/config.json"),
    JSON.stringify({ first_load: false, server_enabled: true, server_port: port, auth_required: false }),
  );
}

async function stop(child: ChildProcess | undefined): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  const killer = setTimeout(() => child.kill("SIGKILL"), 15_000);
  await exited;
  clearTimeout(killer);
}

function readLog(): string {
  try {
    const dir = join(home, ".config/obs-studio/logs");
    return readFileSync(join(dir, readdirSync(dir).sort().at(-1)!), "utf8").slice(-2000);
  } catch {
    return "no OBS log";
  }
}

beforeAll(async () => {
  const port = await freePort();
  writeConfig(port);
  const display = await startXvfb();
  obs = spawn("obs", ["--multi", "--disable-shutdown-check", "--disable-missing-files-check", "--minimize-to-tray"], {
    env: { ...process.env, HOME: home, DISPLAY: display, LIBGL_ALWAYS_SOFTWARE: "1" },
    stdio: ["ignore", "ignore", "ignore"],
  });
  url = `ws://127.0.0.1:${port}`;
  client = new ObsWebSocketClient(WebSocket as unknown as typeof globalThis.WebSocket);
  // The server comes up a second or so after start; a loaded machine takes longer.
  const deadline = Date.now() + 90_000;
  for (;;) {
    try {
      await client.connect(url, "", 5000);
      break;
    } catch (error) {
      if (Date.now() > deadline || obs.exitCode !== null) {
        throw new Error(`OBS did not answer on ${url}: ${String(error)}; ${readLog()}`);
      }
      await new Promise((r) => setTimeout(r, 250));
    }
  }
  scene = (await client.scenes()).current;
}, 120_000);

afterAll(async () => {
  client?.close();
  await stop(obs);
  await stop(xvfb);
  rmSync(home, { recursive: true, force: true });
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
