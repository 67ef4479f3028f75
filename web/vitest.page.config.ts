import { defineConfig } from "vitest/config";
import { serviceEndpoints } from "./build-settings";

// Page tests: the built dist/ in Debian's Chromium through playwright-core, with a fake bridge.
export default defineConfig({
  define: serviceEndpoints(),
  test: {
    environment: "node",
    include: ["tests/page/**/*.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
