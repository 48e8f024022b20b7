import { mkdirSync } from "node:fs";
import type { Locator, Page } from "playwright-core";
import { ARTIFACTS_DIR } from "./paths";

/** Saves a screenshot of the page (or of one element) under test-artifacts/browser-<name>.png. */
export async function screenshot(target: Page | Locator, name: string): Promise<void> {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  await target.screenshot({ path: `${ARTIFACTS_DIR}/browser-${name}.png`, animations: "disabled" });
}
