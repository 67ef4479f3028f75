// Builds a page of test fixtures (under fixtures/<name>) into a temporary folder, with the same
// React set-up as the dashboard, so page tests can drive parts that no route shows yet. Every
// fixture's page is fixtures/skeleton.html with the fixture's head.html (title, style) put in.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { build, type Plugin } from "vite";
import { serviceEndpoints } from "../../build-settings";

/** `styled`: run the dashboard's PostCSS set-up (Tailwind), for fixtures that import its styles. */
export async function buildFixture(name: string, { styled = false } = {}): Promise<{ dir: string; remove: () => void }> {
  const root = resolve(__dirname, "fixtures", name);
  const dir = mkdtempSync(join(tmpdir(), `kuv-fixture-${name}-`));
  await build({
    configFile: false,
    root,
    logLevel: "warn",
    plugins: [fixturePage(root), react()],
    // Fixtures that reach the shell's services need its endpoints.
    define: serviceEndpoints(),
    css: styled ? {} : { postcss: {} },
    build: { rollupOptions: { input: join(root, "index.html") }, outDir: dir, emptyOutDir: true, target: "es2021", sourcemap: false, reportCompressedSize: false, chunkSizeWarningLimit: 4096 },
  });
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/** The fixture's index.html, which exists only here. */
function fixturePage(root: string): Plugin {
  const page = join(root, "index.html");
  const head = readFileSync(join(root, "head.html"), "utf8").trim().split("\n").join("\n    ");
  const html = readFileSync(resolve(__dirname, "fixtures", "skeleton.html"), "utf8").replace("<!-- the fixture's head.html -->", head);
  return {
    name: "fixture-page",
    enforce: "pre",
    resolveId: (id) => (id === page ? page : undefined),
    load: (id) => (id === page ? html : undefined),
  };
}
