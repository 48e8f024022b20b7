import { execFile, spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { createServer } from "node:net";
import { promisify } from "node:util";
import { Builder, type WebDriver } from "selenium-webdriver";
import { APP_PATH, ARTIFACTS_DIR } from "../helpers/paths";
import { stopChild } from "../helpers/processes";

const run = promisify(execFile);

/** The origin the app serves its UI under. */
export const APP_ORIGIN = "velmora://app";

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

/** Whether some connection owns `name` on the session bus of `env` (the test's by default). */
export async function busNameHasOwner(
  name: string,
  env: NodeJS.ProcessEnv = process.env,
): Promise<boolean> {
  const { stdout } = await run(
    "dbus-send",
    [
      "--session",
      "--print-reply",
      "--dest=org.freedesktop.DBus",
      "/org/freedesktop/DBus",
      "org.freedesktop.DBus.NameHasOwner",
      `string:${name}`,
    ],
    { env },
  );
  return /boolean true/.test(stdout);
}

/**
 * Unlocks a fresh Secret Service keyring keeping its files in `dataHome`, inside the test's
 * D-Bus session (the test runs under dbus-run-session), so the app's data key goes to the
 * keyring instead of waiting for a prompt. It replaces any daemon an earlier test left on the
 * bus (whose folder may be gone), and returns once it owns the Secret Service name (a start
 * before that would wait for a keyring prompt), with the environment the app needs to reach it.
 */
export async function unlockKeyring(dataHome: string): Promise<NodeJS.ProcessEnv> {
  const child = spawn("gnome-keyring-daemon", ["--replace", "--unlock", "--components=secrets"], {
    stdio: ["pipe", "pipe", "ignore"],
    env: { ...process.env, XDG_DATA_HOME: dataHome },
  });
  let output = "";
  child.stdout!.setEncoding("utf8").on("data", (text: string) => (output += text));
  child.stdin!.end("velmora-desktop-test");
  await new Promise((resolve) => child.once("exit", resolve));
  const env: NodeJS.ProcessEnv = {};
  for (const line of output.split("\n")) {
    const match = /^(\w+)=(.*)$/.exec(line.trim());
    if (match) env[match[1]] = match[2];
  }
  const deadline = Date.now() + 10_000;
  while (!(await busNameHasOwner("org.freedesktop.secrets"))) {
    if (Date.now() > deadline) throw new Error("the keyring daemon did not come up");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return env;
}

export interface Driver {
  url: string;
  stop(): Promise<void>;
}

/** WebKitWebDriver on a free loopback port; the app it starts inherits `env`. */
export async function startWebDriver(env: NodeJS.ProcessEnv): Promise<Driver> {
  const port = await freePort();
  const child = spawn("WebKitWebDriver", [`--port=${port}`], {
    stdio: ["ignore", "ignore", "pipe"],
    env: { ...process.env, ...env },
  });
  let stderr = "";
  child.stderr!.setEncoding("utf8").on("data", (text: string) => {
    stderr = (stderr + text).slice(-4000);
  });
  const url = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 20_000;
  for (;;) {
    try {
      if ((await fetch(`${url}/status`)).ok) break;
    } catch {
      // not listening yet
    }
    if (child.exitCode !== null || Date.now() > deadline) {
      await stopChild(child);
      throw new Error(`WebKitWebDriver did not start\n${stderr}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return { url, stop: () => stopChild(child) };
}

/** A WebDriver session on a new `velmora --automation` process, showing the app's page. */
export async function openApp(driver: Driver): Promise<WebDriver> {
  const session = await new Builder()
    .usingServer(driver.url)
    .withCapabilities({
      browserName: "velmora",
      "webkitgtk:browserOptions": { binary: APP_PATH, args: ["--automation"] },
    })
    .build();
  await session.get(`${APP_ORIGIN}/`);
  return session;
}

/** The app's identifier: its one running instance owns this name on the session bus. */
const APP_BUS_NAME = "com.velmora.app";

/**
 * Ends the session and waits until its app process is gone (the driver answers before the
 * process has exited, and a process started meanwhile would find it still running).
 */
export async function closeApp(session: WebDriver): Promise<void> {
  await session.quit();
  await waitForAppExit();
}

/** Waits until no app instance runs (its name on the session bus is free), at most `limitMs`. */
export async function waitForAppExit(limitMs = 10_000): Promise<void> {
  const deadline = Date.now() + limitMs;
  while (await busNameHasOwner(APP_BUS_NAME)) {
    if (Date.now() > deadline) throw new Error(`the app still runs after ${limitMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Calls `window.__VELMORA_IPC__.invoke` in the page: {ok, value} or {ok: false, error}. */
export async function invoke(
  session: WebDriver,
  cmd: string,
  args: Record<string, unknown>,
): Promise<{ ok: boolean; value?: unknown; error?: unknown }> {
  return session.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     window.__VELMORA_IPC__.invoke(cmd, args).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error }));`,
    cmd,
    args,
  );
}

export interface XWindow {
  id: string;
  title: string;
  width: number;
  height: number;
  x: number;
  y: number;
}

/** The top-level X windows named `title` with their inner geometry (xwininfo). */
export async function xWindows(title: string): Promise<XWindow[]> {
  const { stdout } = await run("xwininfo", ["-root", "-tree"]);
  const windows: XWindow[] = [];
  // e.g.:  0x600007 "Velmora": ("velmora" "Velmora")  1280x800+0+0  +0+0
  const line = /^\s*(0x[0-9a-f]+) "(.*?)": \(.*?\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/;
  for (const text of stdout.split("\n")) {
    const match = line.exec(text);
    if (match && match[2] === title) {
      windows.push({
        id: match[1],
        title: match[2],
        width: Number(match[3]),
        height: Number(match[4]),
        x: Number(match[5]),
        y: Number(match[6]),
      });
    }
  }
  return windows;
}

/** The icon property (_NET_WM_ICON) of an X window, as xprop prints it. */
export async function xWindowIcon(id: string): Promise<string> {
  const { stdout } = await run("xprop", ["-id", id, "_NET_WM_ICON"]);
  return stdout;
}

/**
 * Saves the app's window as test-artifacts/desktop-<name>.png, read from the X server: what the
 * screen shows, whatever the web view's compositing (WebDriver's screenshots need it on).
 */
export async function screenshot(_session: WebDriver, name: string): Promise<string> {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  const path = `${ARTIFACTS_DIR}/desktop-${name}.png`;
  // The app's shown window is its largest of that name (GTK also keeps a small unmapped one);
  // it is cut out of the screen, as the screen shows it.
  const windows = (await xWindows("Velmora")).filter((w) => w.width > 1 && w.height > 1);
  const shown = windows.sort((a, b) => b.width * b.height - a.width * a.height)[0];
  const crop = shown ? ["-crop", `${shown.width}x${shown.height}+${shown.x}+${shown.y}`] : [];
  await run("import", ["-window", "root", ...crop, "+repage", `png:${path}`]);
  return path;
}
