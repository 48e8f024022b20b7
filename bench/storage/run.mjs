// Storage benchmark: what a long history costs the desktop app, against the same app with an
// empty store, in one run, under its own Xvfb and D-Bus session.
// - Start to first meaningful paint and memory with an empty store, 200 rounds and 2,000 rounds
//   (one session; and 2,000 rounds over 20 sessions, which loads the same 20 MB but draws 100).
// - One store_write of the 2,000-round store (20 MB): the page's round trip (the text on disk),
//   and the longest stall of the host's main loop and of the page while it runs.
// - A streamed round on top of the 2,000-round history, whose coalesced saves rewrite the whole
//   store every 300 ms: the longest main-loop stall, against the same round with an empty store.
// The writer thread's own time for one save is in velmora_bench_store_write (same `make bench`).
// Usage: node bench/storage/run.mjs [BUILD_DIR]
//   BENCH_STORAGE_PARTS=starts,writes,round picks parts (all by default); BENCH_STORAGE_RUNS and
//   BENCH_STORAGE_LONG_RUNS set the starts per store (3) and for the one-session 2,000 rounds (1);
//   BENCH_STORAGE_ECHO=1 echoes the app's standard error.
import { spawn } from "node:child_process";
import { rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { Builder, By, Key, until } from "selenium-webdriver";
import {
  benchBuildDir,
  freePort,
  median,
  sleep,
  startDesktopBench,
  startKeyring,
  startSim,
  storeHome,
  treeMemory,
  waitForDriver,
} from "../common/desktopRun.mjs";
import { historyConfigText, historySessionsText } from "../../e2e/fixtures/longHistory.mjs";

const buildDir = benchBuildDir();
const APP = join(buildDir, "velmora");
const PAINT_WATCH = join(buildDir, "bench-support", "velmora-bench-paint-watch");
// Loaded into the app to report its main loop's stalls (bench/common/main_loop_probe.cpp).
const MAIN_LOOP_PROBE = join(buildDir, "bench-support", "libvelmora-bench-main-loop-probe.so");
const RUNS = Number(process.env.BENCH_STORAGE_RUNS ?? 3);
const LONG_RUNS = Number(process.env.BENCH_STORAGE_LONG_RUNS ?? 1);
const PARTS = new Set((process.env.BENCH_STORAGE_PARTS ?? "starts,writes,round").split(","));
const START_LIMIT_MS = 300_000;
const SETTLE_MS = 3000; // after the first paint, before memory is read
const WRITES = 5;
const STREAM_MODEL = "sim-fast?len=400";
// Points in the sidebar, right of where session titles end: they show the sidebar's colours once
// the UI's root view is painted, whatever the number of sessions listed. Their settled colours are
// read in a calibration run with the empty store.
const PROBES = "195,300;195,450;195,650";

const { home, env: baseEnv } = startDesktopBench(import.meta.url, "storage", [
  APP,
  MAIN_LOOP_PROBE,
]);
const children = [];
const nowMs = () => Number(process.hrtime.bigint()) / 1e6; // CLOCK_MONOTONIC, as the probe's

/** Both store texts of a user with `rounds` finished rounds over `sessions` sessions. */
function historyTexts({ simOrigin, model, rounds, sessions, emptyCurrent = false }) {
  return {
    "velmora-sessions": historySessionsText({ rounds, sessions, emptyCurrent }),
    "velmora-config": historyConfigText(`${simOrigin}/v1`, model),
  };
}

// --- Start to first meaningful paint --------------------------------------------------------
async function watchStart(env, expect) {
  const args = ["--probes", PROBES, ...(expect ? ["--expect", expect] : ["--settle", "15000"])];
  const watcher = spawn(PAINT_WATCH, [...args, "--", APP], {
    stdio: ["pipe", "pipe", "inherit"],
    env,
  });
  const ended = new Promise((done) => watcher.once("exit", done));
  const figures = {};
  const limit = setTimeout(() => {
    if (figures.pid) process.kill(figures.pid, "SIGKILL");
    watcher.kill("SIGTERM");
  }, START_LIMIT_MS);
  for await (const line of createInterface({ input: watcher.stdout })) {
    const [key, value] = line.split(" ");
    if (key === "pid") figures.pid = Number(value);
    if (key === "paint_ms") figures.paintMs = Number(value);
    if (key === "colours") figures.colours = value;
    if (figures.paintMs !== undefined || figures.colours !== undefined) break;
  }
  clearTimeout(limit);
  if (figures.paintMs !== undefined) {
    await sleep(SETTLE_MS);
    figures.rss = treeMemory(figures.pid).rss;
  }
  watcher.stdin.end();
  await ended;
  if (figures.paintMs === undefined && figures.colours === undefined) {
    throw new Error(`no paint within ${START_LIMIT_MS / 1000} s`);
  }
  return figures;
}

async function measureStarts(simOrigin, keyringEnv) {
  const env = (name, rounds, sessions, emptyCurrent = false) => ({
    ...baseEnv,
    ...keyringEnv,
    XDG_DATA_HOME: storeHome(
      join(home, name),
      historyTexts({ simOrigin, model: STREAM_MODEL, rounds, sessions, emptyCurrent }),
    ),
  });
  const variants = [
    { key: "empty", label: "empty store", env: env("empty", 0, 1), runs: RUNS },
    { key: "r200", label: "200 rounds", env: env("r200", 200, 1), runs: RUNS, calibrated: "empty" },
    {
      key: "r2000",
      label: "2,000 rounds, one session",
      env: env("r2000", 2000, 1),
      runs: LONG_RUNS,
      calibrated: "empty",
    },
    {
      key: "r2000hidden",
      label: "2,000 rounds, none drawn",
      env: env("r2000hidden", 2000, 20, true),
      runs: RUNS,
      calibrated: "empty",
    },
    {
      key: "r2000s20",
      label: "2,000 rounds, 20 sessions",
      env: env("r2000s20", 2000, 20),
      runs: RUNS,
    },
  ];
  // The first start of each kind warms up (data key, caches) and reads the settled colours.
  for (const variant of variants) {
    if (!variant.calibrated) variant.expect = (await watchStart(variant.env, null)).colours;
  }
  for (const variant of variants) {
    if (variant.calibrated)
      variant.expect = variants.find((v) => v.key === variant.calibrated).expect;
  }
  const result = {};
  for (const variant of variants) {
    const runs = [];
    for (let run = 0; run < variant.runs; run++)
      runs.push(await watchStart(variant.env, variant.expect));
    result[variant.key] = {
      label: variant.label,
      runs: variant.runs,
      paintMs: median(runs.map((r) => r.paintMs)),
      rss: median(runs.map((r) => r.rss)),
    };
  }
  return result;
}

// --- Writes and main-thread stalls, through WebDriver ----------------------------------------
/** The app under WebDriver with the main-loop probe on; its stalls are collected as they come. */
async function openProbed(env) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    stdio: ["ignore", "ignore", "pipe"],
    env: { ...env, LD_PRELOAD: MAIN_LOOP_PROBE, VELMORA_MAIN_LOOP_PROBE_MS: "2" },
  });
  children.push(driver);
  const stalls = [];
  createInterface({ input: driver.stderr }).on("line", (line) => {
    if (process.env.BENCH_STORAGE_ECHO) console.error(line);
    const match = /main loop stall ([\d.]+) ms ending at ([\d.]+), working ([\d.]+) ms/.exec(line);
    if (match) stalls.push({ ms: Number(match[1]), end: Number(match[2]), cpu: Number(match[3]) });
  });
  const url = `http://127.0.0.1:${port}`;
  await waitForDriver(url);
  const session = await new Builder()
    .usingServer(url)
    .withCapabilities({
      browserName: "velmora",
      "webkitgtk:browserOptions": { binary: APP, args: ["--automation"] },
    })
    .build();
  await session.manage().setTimeouts({ script: 300_000 });
  await session.get("velmora://app/");
  await session.wait(until.elementLocated(By.css("textarea")), 120_000);
  await sleep(2000); // start-up work (the boot script, the first drawing) is over
  // The longest stall in a stretch of time, and the longest the main thread itself worked in
  // one stall (on a busy machine the wall-clock stall also holds time spent waiting for a CPU).
  const longestIn = (from, to) => {
    const inside = stalls.filter((s) => s.end >= from && s.end - s.ms <= to);
    return {
      wall: Math.max(0, ...inside.map((s) => s.ms)),
      working: Math.max(0, ...inside.map((s) => s.cpu)),
    };
  };
  const close = async () => {
    await session.quit().catch(() => undefined);
    driver.kill("SIGTERM");
  };
  return { session, longestIn, close };
}

// A page-side probe: the longest gap between timer callbacks while `run` runs (a task holding
// the page's main thread delays the next timer by its length).
const PAGE_GAPS = `
  window.__gaps = { max: 0, on: true };
  let previous = performance.now();
  const tick = () => {
    const now = performance.now();
    window.__gaps.max = Math.max(window.__gaps.max, now - previous);
    previous = now;
    if (window.__gaps.on) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);`;

async function measureWrites(simOrigin, keyringEnv) {
  const texts = historyTexts({ simOrigin, model: STREAM_MODEL, rounds: 2000, sessions: 20 });
  const app = await openProbed({
    ...baseEnv,
    ...keyringEnv,
    XDG_DATA_HOME: storeHome(join(home, "writes"), texts),
  });
  try {
    const { session } = app;
    const idleFrom = nowMs();
    await sleep(3000);
    const idle = app.longestIn(idleFrom, nowMs());
    // The page lets go of its boot texts once the stores have read them: the text to write is
    // handed to it once, before the writes are timed.
    await session.executeScript(
      "window.__benchStoreText = arguments[0];",
      texts["velmora-sessions"],
    );
    const writes = [];
    for (let i = 0; i < WRITES; i++) {
      await session.executeScript(PAGE_GAPS);
      const from = nowMs();
      const page = await session.executeAsyncScript(`
        const done = arguments[0];
        const text = window.__benchStoreText;
        const started = performance.now();
        window.__VELMORA_IPC__.invoke("store_write", { key: "velmora-sessions", value: text }).then(
          () => { window.__gaps.on = false; done({ ms: performance.now() - started, gap: window.__gaps.max, chars: text.length }); },
          (error) => done({ error: String(error) }));`);
      await sleep(100); // the probe reports a stall once it is over
      if (page.error) throw new Error(page.error);
      writes.push({
        roundTrip: page.ms,
        pageGap: page.gap,
        hostStall: app.longestIn(from, nowMs()),
        chars: page.chars,
      });
      await sleep(300);
    }
    return {
      idle,
      bytes: Buffer.byteLength(texts["velmora-sessions"]),
      roundTrip: median(writes.map((w) => w.roundTrip)),
      hostStall: {
        wall: Math.max(...writes.map((w) => w.hostStall.wall)),
        working: Math.max(...writes.map((w) => w.hostStall.working)),
      },
      pageGap: median(writes.map((w) => w.pageGap)),
    };
  } finally {
    await app.close();
  }
}

async function measureStreamedRound(simOrigin, keyringEnv, rounds) {
  const texts = historyTexts({ simOrigin, model: STREAM_MODEL, rounds, sessions: rounds ? 20 : 1 });
  const app = await openProbed({
    ...baseEnv,
    ...keyringEnv,
    XDG_DATA_HOME: storeHome(join(home, `round-${rounds}`), texts),
  });
  try {
    const { session } = app;
    const box = await session.findElement(By.css("textarea"));
    const before = (await session.findElements(By.css("section[data-round-id]"))).length;
    const from = nowMs();
    await box.sendKeys("在很长的历史之后再问一次", Key.ENTER);
    const seconds = await session.executeAsyncScript(
      `
      const [before, done] = arguments;
      const started = performance.now();
      const check = () => {
        const rounds = document.querySelectorAll("section[data-round-id]");
        const cards = rounds.length > before ? [...rounds[rounds.length - 1].querySelectorAll("article")] : [];
        if (cards.length && cards.every((c) => c.dataset.status === "done" || c.dataset.status === "error")) {
          done((performance.now() - started) / 1000);
        } else setTimeout(check, 50);
      };
      check();`,
      before,
    );
    await sleep(1000); // the last coalesced save
    return { hostStall: app.longestIn(from, nowMs()), seconds };
  } finally {
    await app.close();
  }
}

// --- Report ---------------------------------------------------------------------------------
const ratio = (value, base) => `${(value / base).toFixed(2)}×`;
// A stall as "wall ms (working ms)": how long the loop could not run, and how much of that the
// main thread itself was busy (the rest it waited for a processor on a loaded machine).
const stall = (s) => `${s.wall.toFixed(1)} ms (working ${s.working.toFixed(1)} ms)`;

function report(starts, writes, rounds) {
  if (!PARTS.has("starts")) {
    // not asked for
  } else if (starts) {
    const e = starts.empty;
    console.log(
      "\n-- start to first meaningful paint (exec → the UI's root view on screen) and memory",
    );
    console.log("   of the whole process tree 3 s later, against the empty store (median)");
    for (const key of ["empty", "r200", "r2000", "r2000hidden", "r2000s20"]) {
      const s = starts[key];
      console.log(
        `   ${s.label.padEnd(28)} ${s.paintMs.toFixed(0).padStart(7)} ms ${ratio(s.paintMs, e.paintMs).padStart(7)}   RSS ${s.rss.toFixed(0).padStart(5)} MB ${ratio(s.rss, e.rss).padStart(6)}   (${s.runs} run${s.runs > 1 ? "s" : ""})`,
      );
    }
    console.log("   goal: 2,000 rounds < 2× the empty store");
  } else {
    console.log("\n-- start to first paint: skipped (bench/desktop's paint watcher is not built)");
  }
  if (!writes) return reportRound(rounds);
  console.log(
    `\n-- one store_write of the 2,000-round store (${(writes.bytes / 1e6).toFixed(1)} MB), ${WRITES} times`,
  );
  console.log(
    `   page → host → on disk → answer     ${writes.roundTrip.toFixed(0).padStart(6)} ms (median)`,
  );
  console.log(
    `   longest host main-loop stall        ${stall(writes.hostStall)} (idle baseline ${stall(writes.idle)}; goal ≤ 16 ms)`,
  );
  console.log(
    `   page's longest task while it writes ${writes.pageGap.toFixed(0).padStart(6)} ms (median; the bridge serialises the text)`,
  );
  reportRound(rounds);
}

function reportRound(rounds) {
  if (!rounds) return;
  console.log(
    `\n-- a streamed round (3 × ${STREAM_MODEL}); its coalesced saves rewrite the whole store`,
  );
  console.log(
    `   longest host main-loop stall: empty store ${stall(rounds.empty.hostStall)}, 2,000 rounds ${stall(rounds.long.hostStall)}`,
  );
  console.log(
    `   round over after: empty store ${rounds.empty.seconds.toFixed(2)} s, 2,000 rounds ${rounds.long.seconds.toFixed(2)} s (${ratio(rounds.long.seconds, rounds.empty.seconds)})`,
  );
}

try {
  const simOrigin = await startSim(buildDir, children);
  const keyringEnv = await startKeyring(baseEnv, home);
  let starts = null;
  if (PARTS.has("starts")) {
    try {
      statSync(PAINT_WATCH);
      starts = await measureStarts(simOrigin, keyringEnv);
    } catch (error) {
      if (error.code !== "ENOENT") throw error;
    }
  }
  const writes = PARTS.has("writes") ? await measureWrites(simOrigin, keyringEnv) : null;
  const rounds = PARTS.has("round")
    ? {
        empty: await measureStreamedRound(simOrigin, keyringEnv, 0),
        long: await measureStreamedRound(simOrigin, keyringEnv, 2000),
      }
    : null;
  report(starts, writes, rounds);
} finally {
  for (const child of children) child.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}
