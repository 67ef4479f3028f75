import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { cpSync, existsSync, readFileSync, statSync } from "node:fs";
import { join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { serviceEndpoints } from "./build-settings";

// Translations live in the top-level locales/ folder (shared with the native build); the page
// fetches them as /locales/{lng}/{ns}.json, so serve them in development and copy them into dist.
const localesDir = fileURLToPath(new URL("../locales", import.meta.url));

function locales(): Plugin {
  return {
    name: "kuv-locales",
    configureServer(server) {
      server.middlewares.use("/locales", (req, res, next) => {
        let rel: string;
        try {
          rel = decodeURIComponent((req.url ?? "").split("?")[0]);
        } catch {
          return next();
        }
        const file = normalize(join(localesDir, rel));
        if (!file.startsWith(localesDir + sep) || !existsSync(file) || !statSync(file).isFile()) {
          return next();
        }
        res.setHeader("Content-Type", "application/json; charset=utf-8");
        res.end(readFileSync(file));
      });
    },
    writeBundle(options) {
      if (options.dir && existsSync(localesDir)) {
        cpSync(localesDir, join(options.dir, "locales"), { recursive: true });
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), locales()],
  define: serviceEndpoints(),
  server: { port: 1420, strictPort: true, host: "localhost" },
  build: { outDir: "dist", emptyOutDir: true, target: "es2021", sourcemap: false },
  test: {
    environment: "jsdom",
    include: ["shell/**/*.test.{ts,tsx}", "*/**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "dist/**", "tests/page/**"],
    setupFiles: ["./tests/setup.ts"],
  },
});
