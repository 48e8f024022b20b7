import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// UI unit and view tests (jsdom). End-to-end suites have their own configs under e2e/.
export default defineConfig({
  plugins: [react()],
  test: {
    include: ["ui/**/*.test.{ts,tsx}"],
    environment: "jsdom",
    restoreMocks: true,
    setupFiles: ["ui/components/testing/loadViews.ts", "ui/components/testing/asyncWaits.ts"],
  },
});
