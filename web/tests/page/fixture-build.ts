// Builds a page of test fixtures (under fixtures/<name>) into a temporary folder, with the same
// React set-up as the dashboard, so page tests can drive parts that no route shows yet.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { build } from "vite";

export async function buildFixture(name: string): Promise<{ dir: string; remove: () => void }> {
  const root = resolve(__dirname, "fixtures", name);
  const dir = mkdtempSync(join(tmpdir(), `kuv-fixture-${name}-`));
  await build({
    configFile: false,
    root,
    logLevel: "warn",
    plugins: [react()],
    css: { postcss: {} },
    build: { outDir: dir, emptyOutDir: true, target: "es2021", sourcemap: false, reportCompressedSize: false },
  });
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}
