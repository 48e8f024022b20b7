import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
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

export async function startAppSession(
  viewport = { width: 1280, height: 900 },
): Promise<AppSession> {
  const dataHome = await mkdtemp(join(tmpdir(), "velmora-e2e-"));
  const sim = await startSim();
  const ui = await startUiServer(dataHome);
  const browser = await openBrowser(viewport);
  await browser.page.goto(ui.address);
  return {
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
}
