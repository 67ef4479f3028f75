// Starts a real OBS Studio (Debian's 29, headless) for a test: its own Xvfb, a private HOME with
// the WebSocket server switched on at a free port, and, when asked, looping tone sources that
// feed the volume meters. Without a password the server asks for none.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createConnection, createServer, type AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { WebSocket } from "ws";
import { ObsWebSocketClient } from "../shell/obs";

export type ObsStudio = { url: string; password: string; stop: () => Promise<void> };

/** A tone of a known peak (the sine's amplitude), looped by OBS. */
export type Tone = { name: string; peak: number };

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address() as AddressInfo;
  await new Promise((r) => server.close(r));
  return port;
}

async function waitFor<T>(what: string, timeoutMs: number, attempt: () => Promise<T | null>): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await attempt();
    if (value !== null) return value;
    if (Date.now() > end) throw new Error(`OBS test peer: ${what} within ${timeoutMs / 1000} s`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const accepts = (port: number) =>
  new Promise<true | null>((resolve) => {
    const socket = createConnection({ host: "127.0.0.1", port }, () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(null));
  });

/** Rejects when the process cannot start or ends early, with the end of its log. */
function failure(child: ChildProcess, name: string, logFile?: string): Promise<never> {
  const promise = new Promise<never>((_, reject) => {
    const tail = () => (logFile ? `: ${readFileSync(logFile, "utf8").slice(-2000)}` : "");
    child.once("error", (error) => reject(new Error(`${name} could not start (${error.message})`)));
    child.once("exit", (code, signal) => reject(new Error(`${name} exited (${code ?? signal})${tail()}`)));
  });
  promise.catch(() => {}); // read by the waits that race against it
  return promise;
}

async function stopChild(child: ChildProcess | undefined): Promise<void> {
  if (!child || child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
  await exited;
  clearTimeout(timer);
}

export async function startObsStudio({ tones = [], password = "" }: { tones?: Tone[]; password?: string } = {}): Promise<ObsStudio> {
  const home = mkdtempSync(join(tmpdir(), "kuv-obs-"));
  let xvfb: ChildProcess | undefined;
  let obs: ChildProcess | undefined;
  const stop = async () => {
    await stopChild(obs);
    await stopChild(xvfb);
    rmSync(home, { recursive: true, force: true });
  };
  try {
    const port = await freePort();
    const config = join(home, ".config/obs-studio");
    mkdirSync(join(config, "plugin_config/obs-websocket"), { recursive: true });
    // 29.0.2 reads the [OBSWebSocket] section; later versions read config.json.
    writeFileSync(
      join(config, "global.ini"),
      "[General]\nFirstRun=true\nLastVersion=486539266\n\n" +
        `[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort=${port}\nAuthRequired=${!!password}\nServerPassword=${password}\n`,
    );
    writeFileSync(
      join(config, "plugin_config/obs-websocket/config.json"),
      JSON.stringify({ first_load: false, server_enabled: true, server_port: port, auth_required: !!password, server_password: password }),
    );
    for (const tone of tones) {
      const made = spawnSync("sox", ["-n", "-r", "48000", "-c", "2", join(home, `${tone.name}.wav`), "synth", "2", "sine", "440", "vol", String(tone.peak)]);
      if (made.status !== 0) throw new Error(`sox failed: ${made.stderr}`);
    }

    const displayFile = join(home, "display");
    xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", openSync(displayFile, "w")],
    });
    const xvfbFailed = failure(xvfb, "Xvfb");
    const display = await waitFor("Xvfb did not start", 15_000, () =>
      Promise.race([Promise.resolve(readFileSync(displayFile, "utf8").trim() || null), xvfbFailed]),
    );

    const log = openSync(join(home, "obs.log"), "w");
    obs = spawn("obs", ["--multi", "--disable-shutdown-check", "--disable-missing-files-check", "--minimize-to-tray"], {
      cwd: home,
      env: { ...process.env, HOME: home, DISPLAY: `:${display}`, LIBGL_ALWAYS_SOFTWARE: "1", XDG_CONFIG_HOME: join(home, ".config") },
      stdio: ["ignore", log, log],
    });
    const obsFailed = failure(obs, "OBS", join(home, "obs.log"));
    await waitFor("OBS's WebSocket server did not come up", 45_000, () => Promise.race([accepts(port), obsFailed]));

    const url = `ws://127.0.0.1:${port}`;
    const client = new ObsWebSocketClient(WebSocket as unknown as typeof globalThis.WebSocket);
    // The server takes connections a moment before it identifies them on a loaded machine.
    await waitFor("OBS did not identify the set-up client", 60_000, () => client.connect(url, password).then(() => true, () => null));
    try {
      const scene = await client.request("GetCurrentProgramScene");
      for (const tone of tones) {
        await client.request("CreateInput", {
          sceneName: scene.currentProgramSceneName,
          inputName: tone.name,
          inputKind: "ffmpeg_source",
          inputSettings: { local_file: join(home, `${tone.name}.wav`), looping: true },
          sceneItemEnabled: true,
        });
      }
    } finally {
      client.close();
    }
    return { url, password, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
