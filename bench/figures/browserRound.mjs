// One round in browser mode: `velmora --serve` on its own data folder holding the case's models,
// Debian's Chromium (headless, through playwright-core) logged in with the printed address, one
// message sent and every card's figures read off the page when the round is over. The host
// proxies and clocks each stream as in the window, so the cards' figures come from the same
// host times; the page's own clock is probed on the same events for the before-and-after rows.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "../common/chromiumArgs.mjs";
import { firstLine } from "../common/desktopRun.mjs";

/** `velmora --serve` on a free port over `dataHome`; its login address and how to stop it. */
async function startServer(app, dataHome, env) {
  const child = spawn(app, ["--serve", "--port", "0"], {
    stdio: ["ignore", "pipe", "ignore"],
    // No keyring answers here: the data key goes to the 0600 file, as on a headless server.
    env: {
      ...env,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: dataHome,
      DBUS_SESSION_BUS_ADDRESS: "",
    },
  });
  const address = await firstLine(child);
  return { address, stop: () => child.kill("SIGTERM") };
}

/**
 * Sends one message on a browser-mode page over `dataHome` and returns, when every card is done
 * or failed, the cards (as `readCards` returns them) and the page clock's probe.
 */
export async function browserRound({ app, dataHome, env, message, pageClock, readCards }) {
  const server = await startServer(app, dataHome, env);
  const profile = mkdtempSync(join(tmpdir(), "velmora-figures-chromium-"));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM_PATH,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: { width: 1440, height: 900 },
      locale: "zh-CN",
    });
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(server.address);
    const box = page.locator("textarea");
    await box.waitFor({ state: "visible", timeout: 30_000 });
    await page.waitForFunction(() => !document.querySelector("textarea")?.disabled, null, {
      timeout: 30_000,
    });
    await page.evaluate(pageClock);
    await box.fill(message);
    await box.press("Enter");
    const cards = await page.waitForFunction(`(() => { ${readCards} })()`, null, {
      timeout: 120_000,
      polling: 100,
    });
    return { cards: await cards.jsonValue(), probe: await page.evaluate(() => window.__figures) };
  } finally {
    await context?.close().catch(() => undefined);
    server.stop();
    rmSync(profile, { recursive: true, force: true });
  }
}
