import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";
import { serviceEndpoints } from "./build-settings";

// Page tests: the built dist/ in Debian's Chromium through playwright-core, with a fake bridge.
// Each file has its own browser, servers and service double, and most of a test's time is spent
// waiting on the page, so files run side by side: one per job (KUV_JOBS, else one per
// processor), at most four, since each is a whole browser.
const jobs = Number(process.env.KUV_JOBS) || availableParallelism();

export default defineConfig({
  define: serviceEndpoints(),
  test: {
    environment: "node",
    include: ["tests/page/**/*.test.ts"],
    setupFiles: ["./tests/page/setup.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: jobs > 1,
    minWorkers: 1,
    maxWorkers: Math.max(1, Math.min(jobs, 4)),
  },
});
