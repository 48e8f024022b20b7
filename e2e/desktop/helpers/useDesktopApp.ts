import type { WebDriver } from "selenium-webdriver";
import { afterAll, afterEach, beforeAll } from "vitest";
import { startSim, type Sim } from "../../helpers/servers";
import { screenshot } from "../desktopSession";
import { DesktopApp, type KeyStorage } from "./desktopApp";

export interface DesktopSetUpOptions {
  keyStorage: KeyStorage;
  /** The window the tests have open, to screenshot on a failure and to close at the end. */
  session: () => WebDriver | null | undefined;
  /** The name of the screenshot kept when a test fails, from that test's name. */
  failureShot: (testName: string) => string;
  /** Runs before the app stops, e.g. to let a held keyring answer. */
  beforeStop?: (app: DesktopApp) => void;
}

/**
 * The desktop app on its own data folder and key storage, beside a simulator, for the tests of
 * the enclosing file or group: a screenshot of each failure, the window closed and everything
 * stopped after the last test. `started` hands the parts to the tests' own variables and may go
 * on with the group's own set-up (open the window, make a folder).
 */
export function useDesktopApp(
  options: DesktopSetUpOptions,
  started: (setUp: { sim: Sim; app: DesktopApp }) => unknown,
): void {
  let sim: Sim | undefined;
  let app: DesktopApp | undefined;

  beforeAll(async () => {
    sim = await startSim();
    app = await DesktopApp.start(options.keyStorage);
    await started({ sim, app });
  });

  afterEach(async (context) => {
    const shown = options.session();
    if (shown && context.task.result?.state === "fail") {
      await screenshot(shown, options.failureShot(context.task.name)).catch(() => undefined);
    }
  });

  afterAll(async () => {
    await options
      .session()
      ?.quit()
      .catch(() => undefined);
    if (app) options.beforeStop?.(app);
    await app?.stop();
    await sim?.stop();
  });
}

/**
 * As `useDesktopApp`, with the app's window opened before the first test. `session` reads the
 * tests' own variable, so a window they open again (after a restart) is the one closed.
 */
export function useDesktopWindow(
  options: DesktopSetUpOptions,
  started: (setUp: { sim: Sim; app: DesktopApp; session: WebDriver }) => void,
): void {
  useDesktopApp(options, async ({ sim, app }) => {
    started({ sim, app, session: await app.open() });
  });
}
