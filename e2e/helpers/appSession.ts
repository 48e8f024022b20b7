import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { openBrowser, type BrowserSession } from "./browser";
import { startSim, startUiServer, type Sim, type UiServer } from "./servers";

/** A simulator, the app's server on a fresh data folder, and a browser page opened on it. */
export interface AppSession {
  sim: Sim;
  ui: UiServer;
  browser: BrowserSession;
  page: Page;
  dataHome: string;
  close(): Promise<void>;
}

export interface AppSessionOptions {
  width?: number;
  height?: number;
  /** Whether the page opens the app's address at the start (default), or the test does it. */
  open?: boolean;
  /** Runs before the page first opens the app: init scripts, seeded stores. */
  beforeOpen?: (session: AppSession) => Promise<void>;
}

export async function startAppSession({
  width = 1280,
  height = 900,
  open = true,
  beforeOpen,
}: AppSessionOptions = {}): Promise<AppSession> {
  const dataHome = await mkdtemp(join(tmpdir(), "velmora-e2e-"));
  const sim = await startSim();
  const ui = await startUiServer(dataHome);
  const browser = await openBrowser({ width, height });
  const session: AppSession = {
    sim,
    ui,
    browser,
    page: browser.page,
    dataHome,
    async close() {
      await browser.close();
      await ui.stop();
      await sim.stop();
      await rm(dataHome, { recursive: true, force: true });
    },
  };
  await beforeOpen?.(session);
  if (open) await browser.page.goto(ui.address);
  return session;
}

/**
 * One app session for the whole file: started before its first test, closed after its last.
 * `started` hands the parts to the file's own variables.
 */
export function useAppSession(
  options: AppSessionOptions,
  started: (session: AppSession) => void,
): void {
  let session: AppSession | undefined;
  beforeAll(async () => {
    session = await startAppSession(options);
    started(session);
  });
  afterAll(async () => {
    await session?.close();
  });
}

/**
 * Arrives with stored data, as a user who used the app before: the entries are put into local
 * storage before the page starts, unless the page has stored conversations already (a reload).
 */
export async function arriveWithStoredData(
  page: Page,
  entries: Record<string, string>,
): Promise<void> {
  await page.addInitScript((stored: Record<string, string>) => {
    if (localStorage.getItem("velmora-sessions") === null) {
      for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    }
  }, entries);
}
