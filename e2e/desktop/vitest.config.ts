import { defineConfig } from "vitest/config";

// The real desktop window under Xvfb, driven through WebKitWebDriver: one file at a time,
// generous timeouts (each session starts a real app process).
export default defineConfig({
  test: {
    include: ["e2e/desktop/**/*.test.ts"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    pool: "forks",
    maxWorkers: 1,
    sequence: { concurrent: false },
  },
});
