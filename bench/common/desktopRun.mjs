// What the desktop benchmarks share: their own X display and D-Bus session, a throw-away home,
// the simulator, an unlocked keyring, store files written as the app keeps them, and the memory
// of a process tree read from /proc.
import { spawn, spawnSync } from "node:child_process";
import {
  mkdirSync,
  mkdtempSync,
  openSync,
  readdirSync,
  readFileSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/**
 * Runs the calling script again under its own Xvfb screen and D-Bus session and exits with its
 * status; returns only inside that second run (marked by `innerFlag` in the environment).
 */
export function runUnderOwnDisplay(scriptUrl, args, innerFlag) {
  if (process.env[innerFlag] === "1") return;
  const result = spawnSync(
    "xvfb-run",
    [
      "-a",
      "-s",
      "-screen 0 1280x800x24",
      "dbus-run-session",
      "--",
      process.execPath,
      fileURLToPath(scriptUrl),
      ...args,
    ],
    { stdio: ["ignore", "inherit", "inherit"], env: { ...process.env, [innerFlag]: "1" } },
  );
  process.exit(result.status ?? 1);
}

/** A temporary home with its own XDG cache and config folders, and the environment naming it. */
export function benchHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_CONFIG_HOME: join(home, "config"),
  };
  return { home, env };
}

/** The build folder a benchmark reads: its script's first argument, else the tree's `build/`. */
export const benchBuildDir = () =>
  resolve(fileURLToPath(new URL("../..", import.meta.url)), process.argv[2] ?? "build");

/**
 * The start every desktop benchmark shares: the script run again under its own display and
 * D-Bus session (this returns only in that run), the files it needs checked, and a throw-away
 * home. `name` ("desktop", "soak"…) names the bench in messages, its inner run and its home.
 */
export function startDesktopBench(scriptUrl, name, needed) {
  runUnderOwnDisplay(scriptUrl, [benchBuildDir()], `VELMORA_${name.toUpperCase()}_BENCH_INNER`);
  for (const path of needed) {
    try {
      statSync(path);
    } catch {
      console.error(`${name} bench: ${path} is missing (run make build first)`);
      process.exit(1);
    }
  }
  return benchHome(`velmora-${name}-bench-`);
}

/** The load average (1, 5, 15 minutes) as text, for the line beside a figure. */
export const loadText = (separator = " ") =>
  loadavg()
    .map((value) => value.toFixed(2))
    .join(separator);

/** The first line a child prints on its standard output. */
export function firstLine(child) {
  return new Promise((done, fail) => {
    child.once("error", fail);
    child.once("exit", (code) => fail(new Error(`exited with ${code} before printing`)));
    createInterface({ input: child.stdout }).once("line", (line) => {
      child.stdout.resume();
      done(line.trim());
    });
  });
}

export function freePort() {
  return new Promise((done) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

/** velmora-sim on a free loopback port; returns its origin. The child joins `children`. */
export async function startSim(buildDir, children) {
  const child = spawn(join(buildDir, "velmora-sim"), ["--port", "0"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  children.push(child);
  return `http://127.0.0.1:${Number(await firstLine(child))}`;
}

/** Waits until a WebDriver server at `url` answers its status request. */
export async function waitForDriver(url) {
  for (let tries = 0; tries < 200; tries++) {
    try {
      if ((await fetch(`${url}/status`)).ok) return;
    } catch {
      // not yet listening
    }
    await sleep(100);
  }
  throw new Error("WebKitWebDriver did not start");
}

/**
 * WebKitWebDriver on a free port, with `env`; the child joins `children`. Its output (and the
 * app's, which it starts) goes to the file BENCH_DRIVER_LOG names, if any: e.g. the script
 * engine's collection log (JSC_logGC=1) for a breakdown of the page's memory.
 */
export async function startDriver(env, children) {
  const port = await freePort();
  const log = process.env.BENCH_DRIVER_LOG;
  const out = log ? openSync(log, "a") : "ignore";
  const child = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: ["ignore", out, out], env });
  children.push(child);
  const url = `http://127.0.0.1:${port}`;
  await waitForDriver(url);
  return { url, child };
}

/**
 * An unlocked keyring of the bench's own, as on a desktop where the login keyring is open;
 * returns the environment its daemon printed, once it owns the Secret Service name.
 */
export async function startKeyring(baseEnv, home) {
  const child = spawn("gnome-keyring-daemon", ["--replace", "--unlock", "--components=secrets"], {
    stdio: ["pipe", "pipe", "ignore"],
    env: { ...baseEnv, XDG_DATA_HOME: join(home, "keyring") },
  });
  let output = "";
  child.stdout.setEncoding("utf8").on("data", (text) => (output += text));
  child.stdin.end("velmora-bench");
  await new Promise((done) => child.once("exit", done));
  const env = {};
  for (const line of output.split("\n")) {
    const match = /^(\w+)=(.*)$/.exec(line.trim());
    if (match) env[match[1]] = match[2];
  }
  for (let tries = 0; tries < 200; tries++) {
    const owner = spawnSync(
      "dbus-send",
      [
        "--session",
        "--print-reply",
        "--dest=org.freedesktop.DBus",
        "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner",
        "string:org.freedesktop.secrets",
      ],
      { encoding: "utf8" },
    );
    if (/boolean true/.test(owner.stdout)) return env;
    await sleep(50);
  }
  throw new Error("the keyring daemon did not come up");
}

/** A data home (XDG_DATA_HOME) whose store files hold `texts` (store key → file text). */
export function storeHome(root, texts) {
  const store = join(root, "com.velmora.app", "store");
  mkdirSync(store, { recursive: true, mode: 0o700 });
  for (const [key, text] of Object.entries(texts)) {
    writeFileSync(join(store, `${key}.json`), text, { mode: 0o600 });
  }
  return root;
}

/** `rootPid` and every process below it. */
export function processTree(rootPid) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [rootPid];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  }
  return tree;
}

const CLOCK_TICKS = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout) || 100;

/** CPU seconds used so far by all threads of the processes `pids` (0 for one that has ended). */
export function processesCpuSeconds(pids) {
  let seconds = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      seconds += (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS;
    } catch {
      // gone meanwhile
    }
  }
  return seconds;
}

/** PSS and RSS in MB of the whole tree under `rootPid`, and PSS by command name. */
export function treeMemory(rootPid) {
  let pss = 0;
  let rss = 0;
  const parts = {};
  for (const pid of processTree(rootPid)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(rollup)?.[1] ?? 0);
      pss += kb("Pss");
      rss += kb("Rss");
      parts[name] = (parts[name] ?? 0) + kb("Pss");
    } catch {
      // a helper that just ended
    }
  }
  return { pss: pss / 1024, rss: rss / 1024, parts };
}
