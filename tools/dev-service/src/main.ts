import { DevService } from "./service.ts";

function usage(): never {
  console.error("usage: npm start -- [--port N] [--host H] [--allow-origin ORIGIN]...");
  process.exit(2);
}

const args = process.argv.slice(2);
let port = 8787;
let host = "127.0.0.1";
const origins: string[] = [];
for (let i = 0; i < args.length; i++) {
  const value = args[i + 1];
  switch (args[i]) {
    case "--port":
      if (!value || !/^\d+$/.test(value) || Number(value) > 65535) usage();
      port = Number(value);
      i++;
      break;
    case "--host":
      if (!value) usage();
      host = value;
      i++;
      break;
    case "--allow-origin":
      if (!value) usage();
      origins.push(value);
      i++;
      break;
    default:
      usage();
  }
}

const { LIVEKIT_URL, LIVEKIT_API_KEY, LIVEKIT_API_SECRET } = process.env;
const livekit =
  LIVEKIT_URL && LIVEKIT_API_KEY && LIVEKIT_API_SECRET
    ? { url: LIVEKIT_URL, apiKey: LIVEKIT_API_KEY, apiSecret: LIVEKIT_API_SECRET }
    : null;

const service = new DevService({ port, host, origins, livekit });
const url = await service.listen();
// Tests read this line to learn the port when started with --port 0.
console.log(`dev-service listening on ${url}`);

for (const signal of ["SIGINT", "SIGTERM"] as const) {
  process.on(signal, () => {
    service.close().finally(() => process.exit(0));
    setTimeout(() => process.exit(0), 1000).unref();
  });
}
