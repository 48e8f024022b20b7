import { execFile, spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import type { WebDriver } from "selenium-webdriver";
import { stopChild } from "../../helpers/processes";
import { openApp, startWebDriver, unlockKeyring, xWindows, type Driver } from "../desktopSession";

const run = promisify(execFile);

/** The app's identifier: its data folder's name and its name on the session bus. */
export const APP_ID = "com.velmora.app";

/**
 * Where the app keeps its data key during a test:
 * - "keyring": an unlocked Secret Service keyring on the test's session bus, as on a desktop
 *   where the login keyring was unlocked at log-in;
 * - "key-file": a private session bus that offers no Secret Service at all, so the app falls back
 *   at once to its 0600 key file in the data folder.
 */
export type KeyStorage = "keyring" | "key-file";

const CLOSE_WINDOW_SOURCE = fileURLToPath(new URL("./closeWindow.c", import.meta.url));

// A session bus with no activatable services (no keyring, no accessibility bus).
const BARE_BUS_CONFIG = (socketDir: string) => `<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${socketDir}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

async function startBareBus(root: string): Promise<{ address: string; child: ChildProcess }> {
  const config = join(root, "bus.conf");
  writeFileSync(config, BARE_BUS_CONFIG(root));
  const child = spawn(
    "dbus-daemon",
    [`--config-file=${config}`, "--nofork", "--nosyslog", "--print-address=1"],
    { stdio: ["ignore", "pipe", "ignore"] },
  );
  const address = await new Promise<string>((resolve, reject) => {
    createInterface({ input: child.stdout! }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  child.stdout!.resume();
  return { address: address.trim(), child };
}

async function busNameOwner(name: string, env: NodeJS.ProcessEnv): Promise<number | null> {
  try {
    const { stdout } = await run(
      "dbus-send",
      [
        "--session",
        "--print-reply",
        "--dest=org.freedesktop.DBus",
        "/org/freedesktop/DBus",
        "org.freedesktop.DBus.GetConnectionUnixProcessID",
        `string:${name}`,
      ],
      { env: { ...process.env, ...env } },
    );
    const match = /uint32 (\d+)/.exec(stdout);
    return match ? Number(match[1]) : null;
  } catch {
    return null; // nobody owns the name
  }
}

/** A keyring daemon of this test's own, unlocked, keeping its keyrings in `dir`. */
async function startKeyring(dir: string): Promise<{ env: NodeJS.ProcessEnv; pid: number }> {
  const env = await unlockKeyring(dir);
  const pid = await busNameOwner("org.freedesktop.secrets", {});
  if (pid === null) throw new Error("the keyring daemon left the bus");
  return { env, pid };
}

/** Whether the process `pid` has ended (gone, or a zombie its parent has not reaped yet). */
function hasEnded(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}

/**
 * The real `velmora` under WebDriver with a home of its own: temporary XDG folders and HOME, so
 * nothing touches the real user's data, and its own way of keeping the data key.
 */
export class DesktopApp {
  private constructor(
    readonly root: string,
    readonly env: NodeJS.ProcessEnv,
    private readonly driver: Driver,
    private readonly closeTool: string,
    private readonly bus: ChildProcess | null,
    private readonly keyringPid: number | null,
  ) {}

  /** The app's data folder, where everything it keeps lives. */
  get dataFolder(): string {
    return join(this.root, "data", APP_ID);
  }

  static async start(keyStorage: KeyStorage): Promise<DesktopApp> {
    const root = mkdtempSync(join(tmpdir(), "velmora-desktop-"));
    const closeTool = join(root, "close-window");
    await run("cc", ["-O2", "-o", closeTool, CLOSE_WINDOW_SOURCE, "-lX11"]);

    let bus: ChildProcess | null = null;
    let keyringPid: number | null = null;
    let keyEnv: NodeJS.ProcessEnv = {};
    if (keyStorage === "keyring") {
      const keyring = await startKeyring(join(root, "keyring"));
      keyEnv = keyring.env;
      keyringPid = keyring.pid;
    } else {
      const bare = await startBareBus(root);
      bus = bare.child;
      keyEnv = { DBUS_SESSION_BUS_ADDRESS: bare.address };
    }
    const env: NodeJS.ProcessEnv = {
      ...keyEnv,
      HOME: root,
      XDG_DATA_HOME: join(root, "data"),
      XDG_CACHE_HOME: join(root, "cache"),
      XDG_CONFIG_HOME: join(root, "config"),
    };
    const driver = await startWebDriver(env);
    return new DesktopApp(root, env, driver, closeTool, bus, keyringPid);
  }

  /** A new app process showing its UI, once the root view is mounted. */
  async open(): Promise<WebDriver> {
    const session = await openApp(this.driver);
    await session.wait(
      async () =>
        (await session.executeScript("return !!document.querySelector('textarea')")) === true,
      30_000,
      "the UI did not mount",
    );
    return session;
  }

  /** The pid of the running app (the owner of its name on the session bus). */
  async pid(): Promise<number> {
    const pid = await busNameOwner(APP_ID, this.env);
    if (pid === null) throw new Error(`${APP_ID} is not running`);
    return pid;
  }

  /**
   * Closes the app's window as a person does (the window manager's close request) and waits
   * until the process has ended. Returns how long that took, in milliseconds.
   */
  async closeWindow(session: WebDriver, limitMs = 10_000): Promise<number> {
    const windows = (await xWindows("Velmora")).filter((window) => window.width > 10);
    if (windows.length !== 1) throw new Error(`expected one app window, found ${windows.length}`);
    const pid = await this.pid();
    const started = Date.now();
    await run(this.closeTool, [windows[0].id], { env: process.env });
    while (!hasEnded(pid)) {
      if (Date.now() - started > limitMs) {
        throw new Error(`the app still runs ${limitMs} ms after its window was closed`);
      }
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const elapsed = Date.now() - started;
    // The driver's session lost its browser; ending it only tidies the driver up.
    await session.quit().catch(() => undefined);
    return elapsed;
  }

  /**
   * Freezes the keyring daemon (SIGSTOP): it stays on the bus but answers nothing, as a keyring
   * behind a password prompt nobody sees. `resumeKeyring` lets it go on.
   */
  pauseKeyring(): void {
    if (this.keyringPid === null) throw new Error("this app has no keyring of its own");
    process.kill(this.keyringPid, "SIGSTOP");
  }

  resumeKeyring(): void {
    if (this.keyringPid === null) throw new Error("this app has no keyring of its own");
    process.kill(this.keyringPid, "SIGCONT");
  }

  /** Waits until no app process runs (none may, and then this returns at once). */
  async waitForNoApp(limitMs = 10_000): Promise<void> {
    const pid = await this.pid().catch(() => null);
    const deadline = Date.now() + limitMs;
    while (pid !== null && !hasEnded(pid) && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  async stop(): Promise<void> {
    await this.waitForNoApp();
    await this.driver.stop();
    if (this.bus) await stopChild(this.bus);
    // Our keyring daemon goes with its folder, so no later test finds a keyring without files.
    if (this.keyringPid !== null && !hasEnded(this.keyringPid)) {
      process.kill(this.keyringPid, "SIGTERM");
      const deadline = Date.now() + 3000;
      while (!hasEnded(this.keyringPid) && Date.now() < deadline) {
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    }
    // The web view's helper processes may still be finishing their last cache writes.
    for (let attempt = 0; ; attempt++) {
      try {
        rmSync(this.root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
        return;
      } catch (error) {
        if (attempt === 5) throw error;
        await new Promise((resolve) => setTimeout(resolve, 500));
      }
    }
  }
}
