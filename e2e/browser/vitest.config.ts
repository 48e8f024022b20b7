import { defineConfig } from "vitest/config";

// Real Chromium against the real servers: one file at a time, generous timeouts.
export default defineConfig({
  test: {
    include: ["e2e/browser/**/*.test.ts"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    pool: "forks",
    maxWorkers: 1,
    sequence: { concurrent: false },
  },
});
