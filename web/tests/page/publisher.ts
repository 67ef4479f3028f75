// Players for page tests: tests/e2e/livekit_publisher.py (the Python LiveKit SDK) publishing the
// test game's bar pattern as a screen-share track, driven over its JSON-line protocol.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { createInterface } from "node:readline";

const repo = resolve(__dirname, "../../..");
const python = resolve(repo, ".venv/bin/python");
const script = resolve(repo, "tests/e2e/livekit_publisher.py");

export const BAR_LEVELS = [0, 36, 73, 109, 146, 182, 219, 255];

type Answer = { reply: number; ok: boolean; error?: string; [k: string]: unknown };
export type PublisherEvent = { event: string; as: string; reason?: string };

export type JoinOptions = { room: string; identity: string; name?: string; metadata?: string; attributes?: Record<string, string> };

export class Publishers {
  readonly events: PublisherEvent[] = [];
  private readonly child: ChildProcess;
  private readonly waiting = new Map<number, (a: Answer) => void>();
  private nextId = 1;
  private exited: string | null = null;

  constructor() {
    if (!existsSync(python)) throw new Error(`${python} is missing: run scripts/setup`);
    // Its stderr is the SDK's and the encoder's chatter; the tail goes into the exit message.
    this.child = spawn(python, [script], { stdio: ["pipe", "pipe", "pipe"], env: process.env });
    let tail = "";
    this.child.stderr!.on("data", (chunk: Buffer) => {
      tail = (tail + chunk.toString()).slice(-2000);
    });
    createInterface({ input: this.child.stdout! }).on("line", (line) => {
      let msg: Answer | PublisherEvent;
      try {
        msg = JSON.parse(line);
      } catch {
        return;
      }
      if ("reply" in msg) {
        this.waiting.get(msg.reply)?.(msg);
        this.waiting.delete(msg.reply);
      } else this.events.push(msg);
    });
    this.child.once("exit", (code, signal) => {
      this.exited = `the publisher exited (${signal ?? code}): ${tail}`;
      for (const resolveAnswer of this.waiting.values()) resolveAnswer({ reply: 0, ok: false, error: this.exited });
      this.waiting.clear();
    });
  }

  private async send(cmd: string, as: string, args: Record<string, unknown> = {}): Promise<Answer> {
    if (this.exited) throw new Error(this.exited);
    const id = this.nextId++;
    const answer = new Promise<Answer>((r) => this.waiting.set(id, r));
    this.child.stdin!.write(JSON.stringify({ id, cmd, as, ...args }) + "\n");
    const a = await answer;
    if (!a.ok) throw new Error(`publisher ${cmd} ${as}: ${a.error}`);
    return a;
  }

  join = (as: string, options: JoinOptions) => this.send("join", as, options);
  publish = (as: string, size: { width?: number; height?: number; fps?: number } = {}) => this.send("publish", as, size);
  unpublish = (as: string) => this.send("unpublish", as);
  setAttributes = (as: string, attributes: Record<string, string>) => this.send("attributes", as, { attributes });
  setMetadata = (as: string, metadata: string) => this.send("metadata", as, { metadata });
  leave = (as: string) => this.send("leave", as);

  /** Ends the input: every participant leaves, then the process exits. */
  async close(): Promise<void> {
    if (this.exited) return;
    const done = new Promise<void>((r) => this.child.once("exit", () => r()));
    this.child.stdin!.end();
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 15_000);
    await done;
    clearTimeout(timer);
  }
}
