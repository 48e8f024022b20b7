import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";

export const REPO_ROOT = fileURLToPath(new URL("../../", import.meta.url));
export const BUILD_DIR = process.env.VELMORA_BUILD_DIR ?? `${REPO_ROOT}build`;
export const DIST_DIR = `${REPO_ROOT}dist`;
export const ARTIFACTS_DIR = `${REPO_ROOT}test-artifacts`;

export const SIM_PATH = `${BUILD_DIR}/velmora-sim`;
export const APP_PATH = `${BUILD_DIR}/velmora`;

export function hasApp(): boolean {
  return existsSync(APP_PATH);
}
