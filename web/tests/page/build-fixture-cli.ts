// Builds one page-test fixture for tests outside Vitest (the end-to-end tests of the program) and
// prints the folder; the caller removes it. Run with vite-node: build-fixture-cli.ts <name>
import { buildFixture } from "./fixture-build";

const name = process.argv[2];
if (!name || !/^[a-z-]+$/.test(name)) {
  console.error("usage: build-fixture-cli.ts <fixture name>");
  process.exit(2);
}
const { dir } = await buildFixture(name);
console.log(dir);
