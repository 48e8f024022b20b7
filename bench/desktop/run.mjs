// Desktop benchmark: the real `velmora` window against a minimal WebKitGTK window built by the
// bench (bench-support/velmora-bench-minimal-window), in one run, under its own Xvfb and D-Bus
// session. Figures: exec → first meaningful paint, memory of the whole process tree, chunk
// events per second into the real UI with 8 streams against the host core alone, the longest
// main-thread task while they stream, and the executable's and embedded UI's sizes. Every app
// figure is taken with the web view's default hardware-acceleration policy and with NEVER.
// Usage: node bench/desktop/run.mjs [BUILD_DIR]      (see bench/desktop/README.md)
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";
import { Builder, By, Key, until } from "selenium-webdriver";
import { startServer } from "../browser/pageChannel.mjs";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "../common/chromiumArgs.mjs";
import {
  benchBuildDir,
  loadText,
  median,
  processTree,
  sleep,
  startDesktopBench,
  startKeyring,
  startDriver as startWebKitDriver,
  startSim,
  storeHome,
  treeMemory,
} from "../common/desktopRun.mjs";
import { seedState } from "../views/seedState.mjs";
import { historyConfigText, historySessionsText } from "../../e2e/fixtures/longHistory.mjs";

const buildDir = benchBuildDir();
const support = join(buildDir, "bench-support");
const APP = join(buildDir, "velmora");
const RUNS = Number(process.env.BENCH_DESKTOP_RUNS ?? 5);
const SETTLE_MS = 3000; // after the first paint, before memory is read
const STREAMS = 8;
const CLOCK_TICKS = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout) || 100;
const STREAM_MODEL = "sim-instant?len=3000"; // no pacing: as fast as the pieces can be taken
// The events figure: unpaced streams long enough that both sides are timed over tens of
// thousands of events (the short round above is over in ~10 ms in the core alone, and one late
// delivery then moves its rate by half), in alternating runs.
const EVENT_TOKENS = Number(process.env.BENCH_EVENT_TOKENS ?? 30_000);
const EVENT_MODEL = `sim-instant?len=${EVENT_TOKENS}`;
const EVENT_RUNS = Number(process.env.BENCH_EVENT_RUNS ?? 5);
// 200 pieces per second per stream of Markdown: a busy but real-looking round.
const PACED_MODEL = "sim?tps=400&chunk=2&ttft=100&len=1200&kind=markdown";
const eight = (model) => Array.from({ length: STREAMS }, () => model);
// The rounds measured in the real window, each once per build and acceleration policy.
const CASES = [
  {
    key: "fast",
    label: `${STREAMS} × ${STREAM_MODEL} (as fast as taken), empty session`,
    models: eight(STREAM_MODEL),
    rounds: 0,
  },
  {
    key: "paced",
    label: `${STREAMS} × 200 pieces/s of Markdown, empty session`,
    models: eight(PACED_MODEL),
    rounds: 0,
  },
  {
    key: "paced200",
    label: `${STREAMS} × 200 pieces/s of Markdown into a 200-round session`,
    models: eight(PACED_MODEL),
    rounds: 200,
  },
  {
    key: "typical",
    label: "typical: 4 models at 60–150 tokens/s into a 50-round session",
    models: [60, 90, 120, 150].map(
      (tps) => `sim?tps=${tps}&chunk=1&ttft=300&len=${tps * 8}&kind=markdown`,
    ),
    rounds: 50,
  },
  {
    key: "fast400",
    label: `fast: ${STREAMS} models at 400 tokens/s (one token a piece) into a 200-round session`,
    models: eight("sim?tps=400&chunk=1&ttft=100&len=2400&kind=markdown"),
    rounds: 200,
  },
  {
    key: "typing",
    label: `typing in the composer (a key every 100 ms) while ${STREAMS} × 200 pieces/s stream, 200 rounds`,
    models: eight("sim?tps=400&chunk=2&ttft=100&len=4000&kind=markdown"),
    rounds: 200,
    typing: true,
  },
];
// The builds compared: this one, and those BENCH_BASELINE_BUILD names (build directories of other
// trees, e.g. of main), comma-separated, each as DIR or LABEL=DIR, measured in the same run.
const BUILDS = [
  { key: "this", label: "this build", app: APP },
  ...(process.env.BENCH_BASELINE_BUILD ?? "")
    .split(",")
    .filter((entry) => entry !== "")
    .map((entry, index) => {
      const [label, dir] = entry.includes("=") ? entry.split("=") : ["baseline", entry];
      return { key: `baseline${index}`, label, app: join(resolve(dir), "velmora") };
    }),
];
// BENCH_DESKTOP_POLICIES picks policies by key, e.g. "never" while working on the shipped one.
const POLICIES = [
  { key: "never", label: "NEVER" },
  { key: "library", label: "library default" },
].filter((p) => (process.env.BENCH_DESKTOP_POLICIES ?? "never,library").split(",").includes(p.key));
// Points of the window that show the sidebar once the UI's root view is painted (the baseline
// page has the sidebar's colour everywhere). Their settled colours are read in a calibration run.
const PROBES = "110,300;110,450;110,650";

const { home, env: baseEnv } = startDesktopBench(import.meta.url, "desktop", [
  APP,
  join(support, "velmora-bench-paint-watch"),
  join(support, "velmora-bench-minimal-window"),
]);
const children = [];

/**
 * A data home whose store files hold `rounds` finished rounds of 8 models; `maxTokens`, when
 * given, is every model's answer limit (the simulator ends an answer there).
 */
function dataHome(name, simOrigin, rounds, modelId = "sim-fast", models = STREAMS, maxTokens) {
  const stored = seedState({ simOrigin, models, rounds, modelId });
  const config = JSON.parse(stored["velmora-config"]);
  // One wire format for all, so the core baseline can make the very same requests.
  for (const model of config.state.configs) {
    model.provider = "openai";
    model.baseUrl = `${simOrigin}/v1`;
    if (maxTokens !== undefined) model.maxTokens = maxTokens;
  }
  return storeHome(join(home, name), {
    "velmora-config": JSON.stringify(config),
    "velmora-sessions": stored["velmora-sessions"],
  });
}

/** Rounds and sessions of the long history whose start and memory are set against the empty one. */
const LONG_ROUNDS = 20_000;
const LONG_SESSIONS = 200;
/** BENCH_DESKTOP_STARTS picks the starts measured by key, e.g. "empty-never,alone-never,long-never". */
const STARTS = process.env.BENCH_DESKTOP_STARTS
  ? new Set(process.env.BENCH_DESKTOP_STARTS.split(","))
  : null;

/**
 * A data home holding a long history in the app's database: the earlier store file is written
 * and imported by one browser-mode start before any start is measured.
 */
async function longHistoryHome(simOrigin, rounds, sessions) {
  const root = storeHome(join(home, `data-long-${rounds}-${sessions}`), {
    "velmora-config": historyConfigText(`${simOrigin}/v1`, "sim-fast"),
    "velmora-sessions": historySessionsText({ rounds, sessions, answerCharacters: 200 }),
  });
  const server = spawn(APP, ["--serve", "--port", "0"], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...baseEnv, XDG_DATA_HOME: root },
  });
  await new Promise((done) => createInterface({ input: server.stdout }).once("line", done));
  server.kill("SIGTERM");
  await new Promise((done) => server.once("exit", done));
  return root;
}

// --- Memory of a process tree ---------------------------------------------------------------
/** CPU seconds used so far by the main thread of `pid` (`wholeProcess`: by all its threads). */
function cpuSeconds(pid, wholeProcess = false) {
  try {
    const path = wholeProcess ? `/proc/${pid}/stat` : `/proc/${pid}/task/${pid}/stat`;
    const stat = readFileSync(path, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS;
  } catch {
    return NaN;
  }
}

/** The pids in the tree under `rootPid` whose command name starts with `name`. */
function processesNamed(rootPid, name) {
  return processTree(rootPid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").startsWith(name);
    } catch {
      return false;
    }
  });
}

// --- Start to first paint, and memory, without any driver ------------------------------------
/** Runs one program under the paint watcher; returns its figures once it has settled. */
async function watchStart(variant, expect) {
  const args = ["--probes", PROBES];
  if (expect) args.push("--expect", expect);
  else args.push("--settle", "6000");
  for (const assignment of variant.extraEnv ?? []) args.push("--env", assignment);
  const watcher = spawn(
    join(support, "velmora-bench-paint-watch"),
    [...args, "--", ...variant.command],
    {
      stdio: ["pipe", "pipe", "inherit"],
      env: variant.env,
    },
  );
  const lines = createInterface({ input: watcher.stdout });
  const figures = {};
  const ended = new Promise((done) => watcher.once("exit", done));
  for await (const line of lines) {
    const [key, value] = line.split(" ");
    if (key === "pid") figures.pid = Number(value);
    if (key === "paint_ms") figures.paintMs = Number(value);
    if (key === "colours") figures.colours = value;
    if (figures.paintMs !== undefined || figures.colours !== undefined) break;
  }
  if (figures.paintMs !== undefined) {
    await sleep(SETTLE_MS);
    figures.memory = treeMemory(figures.pid);
  }
  watcher.stdin.end();
  const status = await ended;
  if (figures.paintMs === undefined && figures.colours === undefined) {
    throw new Error(`${variant.label}: the watcher ended with ${status}`);
  }
  return figures;
}

async function measureStarts(simOrigin, keyringEnv) {
  const shim = `LD_PRELOAD=${join(support, "libvelmora-bench-accel-policy.so")}`;
  const accelDefault = [shim, "VELMORA_BENCH_ACCEL=library"];
  const accelNever = [shim, "VELMORA_BENCH_ACCEL=never"];
  const appEnv = (rounds) => ({
    ...baseEnv,
    ...keyringEnv,
    XDG_DATA_HOME: dataHome(`data-${rounds}`, simOrigin, rounds),
  });
  const minimal = join(support, "velmora-bench-minimal-window");
  const historyEnv = async (rounds, sessions) => ({
    ...baseEnv,
    ...keyringEnv,
    XDG_DATA_HOME: await longHistoryHome(simOrigin, rounds, sessions),
  });
  const longEnv = await historyEnv(LONG_ROUNDS, LONG_SESSIONS);
  // The session the long history opens on, alone: the same first screen, none of the rest.
  const aloneEnv = await historyEnv(LONG_ROUNDS / LONG_SESSIONS, 1);
  // The long history against the empty session, as shipped (NEVER), for this build and the
  // baselines named.
  const longVariants = BUILDS.flatMap((build) => [
    {
      key: `alone-never@${build.key}`,
      label: `${build.label}, its open session alone`,
      command: [build.app],
      env: aloneEnv,
      extraEnv: accelNever,
    },
    {
      key: `empty-never@${build.key}`,
      label: `${build.label}, empty session`,
      command: [build.app],
      env: appEnv(0),
      extraEnv: accelNever,
    },
    {
      key: `long-never@${build.key}`,
      label: `${build.label}, ${LONG_ROUNDS} rounds over ${LONG_SESSIONS} sessions`,
      command: [build.app],
      env: longEnv,
      extraEnv: accelNever,
    },
  ]);
  const variants = [
    { key: "minimal", label: "minimal window", command: [minimal], env: baseEnv },
    {
      key: "minimal-never",
      label: "minimal window",
      command: [minimal, "--accel=never"],
      env: baseEnv,
    },
    {
      key: "empty",
      label: "app, empty session",
      command: [APP],
      env: appEnv(0),
      extraEnv: accelDefault,
    },
    {
      key: "empty-never",
      label: "app, empty session",
      command: [APP],
      env: appEnv(0),
      extraEnv: accelNever,
    },
    {
      key: "history",
      label: "app, 200-round history",
      command: [APP],
      env: appEnv(200),
      extraEnv: accelDefault,
    },
    {
      key: "history-never",
      label: "app, 200-round history",
      command: [APP],
      env: appEnv(200),
      extraEnv: accelNever,
    },
    ...longVariants,
  ].filter((variant) => STARTS === null || STARTS.has(variant.key.replace(/@.*/, "")));
  // The first start of each is a warm-up (its data key, caches) and reads the settled colours.
  for (const variant of variants) {
    variant.expect = (await watchStart(variant, null)).colours;
    variant.runs = [];
  }
  for (let run = 0; run < RUNS; run++) {
    for (const variant of variants) {
      const figures = await watchStart(variant, variant.expect);
      variant.runs.push(figures);
      if (process.env.BENCH_DEBUG) {
        console.log(
          `${variant.key}: paint ${figures.paintMs} ms, PSS ${figures.memory.pss.toFixed(0)} MB`,
        );
      }
    }
  }
  const result = {};
  for (const variant of variants) {
    result[variant.key] = {
      paintMs: median(variant.runs.map((r) => r.paintMs)),
      paintMinMs: Math.min(...variant.runs.map((r) => r.paintMs)),
      pss: median(variant.runs.map((r) => r.memory.pss)),
      rss: median(variant.runs.map((r) => r.memory.rss)),
      parts: variant.runs[variant.runs.length >> 1].memory.parts,
    };
  }
  return result;
}

// --- Chunk events into the real UI, through the bridge ---------------------------------------
const startDriver = (env) => startWebKitDriver(env, children);

/** A WebDriver session on a new app process started from `binary`. */
function openAppSession(driverUrl, binary) {
  return new Builder()
    .usingServer(driverUrl)
    .withCapabilities({
      browserName: "velmora",
      "webkitgtk:browserOptions": { binary, args: ["--automation"] },
    })
    .build();
}

// Counts what reaches the page and watches its main thread: a task that holds the thread delays
// the next timer and the next frame by its length. After the round has settled, one more frame
// and one more timer are waited for, so a gap that lasted to the end is counted too.
const PAGE_COUNTERS = `
  const bench = (window.__bench = {
    chunks: 0, sse: 0, done: 0, first: 0, last: 0, frames: 0,
    maxTimerGap: 0, maxFrameGap: 0, longTasks: 0, blockingMs: 0, gaps: [],
    over: false, timerOver: false, frameOver: false,
  });
  // A build that sends every body chunk as it came ("stream-chunk") is counted the same way,
  // so BENCH_BASELINE_BUILD can name an older one.
  window.__VELMORA_IPC__.listen("stream-chunk", (event) => {
    const now = performance.now();
    if (!bench.first) bench.first = now;
    bench.last = now;
    if (event.done || event.error) bench.done++;
    else {
      bench.chunks++;
      bench.sse += event.data.split("data: ").length - 1;
    }
  });
  window.__VELMORA_IPC__.listen("stream-pieces", (event) => {
    const now = performance.now();
    if (!bench.first) bench.first = now;
    bench.last = now;
    // One record per stream and delivery: its chunks, its data lines, then its end if it came.
    bench.chunks += event.chunks.length / 2;
    bench.sse += event.lines;
    if (event.done || event.error) bench.done++;
  });
  let previousTimer = performance.now();
  const timer = () => {
    const now = performance.now();
    if (bench.first) {
      const gap = now - previousTimer;
      bench.maxTimerGap = Math.max(bench.maxTimerGap, gap);
      // Gaps over 50 ms: how often the page was held, and for how long beyond 50 ms in all.
      if (gap > 50) {
        bench.gaps.push([previousTimer, gap]);
        bench.longTasks++;
        bench.blockingMs += gap - 50;
      }
    }
    previousTimer = now;
    if (bench.over) bench.timerOver = true;
    else setTimeout(timer, 0);
  };
  setTimeout(timer, 0);
  let previousFrame = performance.now();
  const frame = (time) => {
    if (bench.first) {
      bench.frames++;
      if (previousFrame) bench.maxFrameGap = Math.max(bench.maxFrameGap, time - previousFrame);
    }
    previousFrame = time;
    if (bench.over) bench.frameOver = true;
    else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

const WAIT_FOR_ROUND = `
  const [streams, done] = arguments;
  const bench = window.__bench;
  const finish = () => {
    if ((bench.timerOver && bench.frameOver) || performance.now() - bench.settledAt > 10000) {
      done({ ...bench });
    } else setTimeout(finish, 20);
  };
  const check = () => {
    const rounds = document.querySelectorAll("section[data-round-id]");
    const cards = rounds.length ? rounds[rounds.length - 1].querySelectorAll("article") : [];
    const settled = [...cards].filter((card) => ["done", "error"].includes(card.dataset.status));
    if (bench.done >= streams && cards.length === streams && settled.length === streams) {
      bench.settledAt = performance.now();
      bench.over = true;
      finish();
    } else setTimeout(check, 50);
  };
  check();`;

/** A script that runs `app` with the acceleration policy `policy` chosen by the bench's shim. */
function appWithPolicy(app, policy, name) {
  const binary = join(home, `velmora-${name}-${policy}`);
  writeFileSync(
    binary,
    `#!/bin/sh\nVELMORA_BENCH_ACCEL='${policy}' LD_PRELOAD='${join(support, "libvelmora-bench-accel-policy.so")}' exec '${app}' "$@"\n`,
  );
  chmodSync(binary, 0o755);
  return binary;
}

// Key to paint in the page: from a key's event time to the frame that shows what it typed (the
// animation frame after it: the composer's text is set while the key is handled).
const TYPING_COUNTERS = `
  const typing = (window.__typing = { delays: [] });
  document.addEventListener("keydown", (event) => {
    const pressed = event.timeStamp;
    requestAnimationFrame((frame) => typing.delays.push(frame - pressed));
  }, true);`;

/** Types `text` into `box` one key every `everyMs`, while the round runs. */
async function typeSlowly(session, box, text, everyMs) {
  for (const key of text) {
    const at = performance.now();
    await box.sendKeys(key);
    const left = everyMs - (performance.now() - at);
    if (left > 0) await sleep(left);
  }
}

/** One round of `testCase` in the real app under WebDriver, measured in the page. */
async function measureUi(
  simOrigin,
  keyringEnv,
  { app, build, policy, testCase, run = 0, beforeRound = () => undefined },
) {
  const binary = appWithPolicy(app, policy, build);
  const streams = testCase.models.length;
  const env = {
    ...baseEnv,
    ...keyringEnv,
    XDG_DATA_HOME: dataHome(
      `${testCase.key}-${build}-${policy}${run > 0 ? `-${run}` : ""}`,
      simOrigin,
      testCase.rounds,
      testCase.models,
      streams,
      testCase.maxTokens,
    ),
  };
  const driver = await startDriver(env);
  const session = await openAppSession(driver.url, binary);
  try {
    await session.get("velmora://app/");
    const box = await session.wait(until.elementLocated(By.css("textarea")), 30_000);
    await session.wait(until.elementIsEnabled(box), 30_000);
    // A long history is drawn in turns after the first paint, and the app's start loads the rest
    // of its code and fonts after it: let either settle first when the case asks.
    if (testCase.rounds > 0) await sleep(3000);
    else if (testCase.settleMs) await sleep(testCase.settleMs);
    await session.executeScript(
      PAGE_COUNTERS +
        // A local experiment: a script of one's own run in the page before the round.
        (process.env.BENCH_PAGE_SCRIPT ? readFileSync(process.env.BENCH_PAGE_SCRIPT, "utf8") : ""),
    );
    beforeRound();
    await fetch(`${simOrigin}/__requests`, { method: "DELETE" });
    // CPU time of the web process (its main thread, and all its threads) and of the host's main
    // thread: what the round costs them, whatever else the machine is doing.
    const [webPid] = processesNamed(driver.child.pid, "WebKitWebProces");
    const [hostPid] = processesNamed(driver.child.pid, "velmora");
    const cpu = () => [cpuSeconds(webPid), cpuSeconds(webPid, true), cpuSeconds(hostPid)];
    const cpuBefore = cpu();
    // BENCH_PERF=DIR: samples of the web process and the host over the round, a perf file each round.
    const perf = process.env.BENCH_PERF
      ? spawn(
          "perf",
          [
            "record",
            "-g",
            "-F",
            "997",
            "-p",
            `${webPid},${hostPid}`,
            "-o",
            join(process.env.BENCH_PERF, `${testCase.key}-${build}-${policy}-${run}.data`),
          ],
          { stdio: "ignore" },
        )
      : null;
    const sentAt = performance.now();
    await box.sendKeys(`${streams} 个模型同时回答`, Key.ENTER);
    await session.manage().setTimeouts({ script: 300_000 });
    if (testCase.typing) {
      await sleep(1000); // the streams are under way
      // Counted from here: the message's own keys went in one burst, each waiting for the last.
      await session.executeScript(TYPING_COUNTERS);
      // Letters a keyboard has: characters it lacks would be inserted without key events.
      await typeSlowly(session, box, "next question: which one is faster", 100);
    }
    const page = await session.executeAsyncScript(WAIT_FOR_ROUND, streams);
    const wallSeconds = (performance.now() - sentAt) / 1000;
    if (perf) {
      perf.kill("SIGINT");
      await new Promise((done) => perf.once("exit", done));
    }
    const [webCpu, webProcessCpu, hostCpu] = cpu().map((value, i) => value - cpuBefore[i]);
    const seconds = (page.last - page.first) / 1000;
    const requests = await (await fetch(`${simOrigin}/__requests`)).json();
    if (process.env.BENCH_DEBUG) {
      // Where the long gaps fell, in ms after the first piece: while streaming or while settling.
      const at = (t) => (t - page.first).toFixed(0);
      console.log(
        `   ${testCase.key} ${build}-${policy}: last piece ${at(page.last)}, settled ${at(page.settledAt)}, gaps over 50 ms ${page.gaps.map(([t, gap]) => `${at(t)}+${gap.toFixed(0)}`).join(" ")}`,
      );
      for (const [t, what] of page.muts ?? []) {
        if (t > page.last - 100) console.log(`     ${at(t)} ${what}`);
      }
      // What a page script of one's own summed up (BENCH_PAGE_SCRIPT).
      if (page.notes) console.log(`     ${page.notes}`);
    }
    const keyDelays = testCase.typing
      ? await session.executeScript("return window.__typing.delays")
      : [];
    return {
      // What the UI sent, so the core baseline can send exactly the same.
      requestBody: requests.find((request) => request.method === "POST")?.body,
      chunks: page.chunks,
      sse: page.sse,
      ssePerSecond: page.sse / seconds,
      chunksPerSecond: page.chunks / seconds,
      settleSeconds: (page.settledAt - page.first) / 1000,
      framesPerSecond: page.frames / ((page.settledAt - page.first) / 1000),
      maxTimerGap: page.maxTimerGap,
      maxFrameGap: page.maxFrameGap,
      longTasks: page.longTasks,
      blockingMsPerSecond: page.blockingMs / ((page.settledAt - page.first) / 1000),
      keys: keyDelays.length,
      keyToPaintP95: percentile(keyDelays, 0.95),
      keyToPaintMax: Math.max(0, ...keyDelays),
      webCpu,
      webProcessCpu,
      hostCpu,
      wallSeconds,
    };
  } finally {
    await session.quit().catch(() => undefined);
    driver.child.kill("SIGTERM");
  }
}

/** Nearest-rank percentile; NaN for no values. */
function percentile(values, share) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(share * sorted.length) - 1)];
}

// --- Where the page's start goes, read in the page -----------------------------------------
// Navigation/Paint Timing and the app's own start-up marks, in ms after the navigation started:
// the screen-probe figure above spans the whole start, and its spread between runs hides changes
// under ~100 ms; these show the page's part of it precisely.
const PAGE_TIMES = `
  const done = arguments[arguments.length - 1];
  const read = () => {
    const mark = (name) => performance.getEntriesByName(name)[0]?.startTime;
    if (mark("velmora:first-frame") === undefined) return setTimeout(read, 20);
    const navigation = performance.getEntriesByType("navigation")[0];
    const paint = performance.getEntriesByName("first-contentful-paint")[0];
    done({
      domContentLoaded: navigation.domContentLoadedEventEnd,
      firstCommit: mark("velmora:first-commit"),
      firstFrame: mark("velmora:first-frame"),
      firstContentfulPaint: paint ? paint.startTime : NaN,
    });
  };
  read();`;

async function measurePage(simOrigin, keyringEnv) {
  const result = {};
  for (const [key, rounds] of [
    ["empty", 0],
    ["history", 200],
  ]) {
    const env = {
      ...baseEnv,
      ...keyringEnv,
      XDG_DATA_HOME: dataHome(`page-${rounds}`, simOrigin, rounds),
    };
    const driver = await startDriver(env);
    const runs = [];
    try {
      // The first start makes the data key and warms the caches, as in the starts above.
      for (let run = 0; run <= RUNS; run++) {
        const session = await openAppSession(driver.url, APP);
        try {
          await session.manage().setTimeouts({ script: 30_000 });
          await session.get("velmora://app/");
          const times = await session.executeAsyncScript(PAGE_TIMES);
          if (run > 0) runs.push(times);
        } finally {
          await session.quit().catch(() => undefined);
        }
      }
    } finally {
      driver.child.kill("SIGTERM");
    }
    result[key] = Object.fromEntries(
      Object.keys(runs[0]).map((field) => [field, median(runs.map((times) => times[field]))]),
    );
  }
  return result;
}

function reportPage(page) {
  console.log(
    `\n-- the page's part of the start, in the real window (ms after navigation start, median of ${RUNS})`,
  );
  console.log(
    "                          DOM loaded   first commit   first frame   first contentful paint",
  );
  for (const [label, t] of [
    ["app, empty session", page.empty],
    ["app, 200-round history", page.history],
  ]) {
    const cell = (value, width) => value.toFixed(0).padStart(width);
    console.log(
      `   ${label.padEnd(22)} ${cell(t.domContentLoaded, 10)} ${cell(t.firstCommit, 14)} ${cell(t.firstFrame, 13)} ${cell(t.firstContentfulPaint, 24)}`,
    );
  }
}

/**
 * The unpaced round in browser mode: `velmora --serve` of `app`'s build and headless Chromium on
 * it, counted in the page by the same listeners as in the window.
 */
async function measureBrowserEvents(simOrigin, app, name, testCase, beforeRound) {
  const root = dataHome(
    `browser-${name}`,
    simOrigin,
    0,
    testCase.models,
    STREAMS,
    testCase.maxTokens,
  );
  const server = await startServer(dirname(app), root);
  const profile = join(home, `chromium-${name}`);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 800 },
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(server.address);
    const box = page.locator("textarea");
    await box.waitFor({ timeout: 30_000 });
    await page.waitForTimeout(1000);
    page.setDefaultTimeout(300_000);
    await page.evaluate((body) => new Function(body)(), PAGE_COUNTERS);
    beforeRound();
    await box.fill(`${STREAMS} 个模型同时回答`);
    await box.press("Enter");
    const counted = await page.evaluate(
      ([body, streams]) => new Promise((resolve) => new Function(body)(streams, resolve)),
      [WAIT_FOR_ROUND, STREAMS],
    );
    const seconds = (counted.last - counted.first) / 1000;
    return {
      chunks: counted.chunks,
      sse: counted.sse,
      ssePerSecond: counted.sse / seconds,
      chunksPerSecond: counted.chunks / seconds,
    };
  } finally {
    await context.close().catch(() => undefined);
    server.stop();
  }
}

/**
 * The same 8 requests (the body in `bodyFile`) through the host core alone, once; `pieces`: each
 * event read into its pieces on the network thread, as the window's command does.
 */
function measureCoreEvents(simOrigin, bodyFile, pieces = false) {
  const result = spawnSync(
    join(support, "velmora-bench-core-streams"),
    [`${simOrigin}/v1/chat/completions`, bodyFile, String(STREAMS), ...(pieces ? ["pieces"] : [])],
    { encoding: "utf8" },
  );
  if (result.status !== 0) throw new Error(`core streams failed: ${result.stderr}`);
  const figures = JSON.parse(result.stdout);
  return {
    chunks: figures.events,
    sse: figures.sseEvents,
    seconds: figures.seconds,
    ssePerSecond: figures.sseEvents / figures.seconds,
    chunksPerSecond: figures.events / figures.seconds,
  };
}

/**
 * Events into the real UI against the host core alone: `EVENT_RUNS` rounds of 8 long unpaced
 * streams, each side in turn (the window under each build and policy, the core alone with the
 * very request the window's UI sent, browser mode), so a change in the machine's load falls on
 * all of them alike. Every run is kept, for the medians and their spread.
 */
async function measureEvents(simOrigin, keyringEnv) {
  const testCase = {
    key: "events",
    models: eight(EVENT_MODEL),
    rounds: 0,
    maxTokens: EVENT_TOKENS,
    // The start's own work (the rest of the code, fonts, the first draws) is over by then, so
    // the round competes only with itself for the page's thread.
    settleMs: 2000,
  };
  // A first round, not counted, gives the request the UI sends (and warms the machine's caches).
  const bodyFile = join(home, "events-request-body.json");
  const first = await measureUi(simOrigin, keyringEnv, {
    app: BUILDS[0].app,
    build: BUILDS[0].key,
    policy: POLICIES[0].key,
    testCase,
    run: EVENT_RUNS,
  });
  writeFileSync(bodyFile, first.requestBody);
  // Each round's core run goes just before it, while its page waits: the machine's load moves
  // within seconds, and a core run further off made the per-run ratio as noisy as either side.
  const runs = { core: [], corePieces: [], ui: {}, browser: {} };
  // The median of three core runs (a fraction of a second each), so one run that lost its core
  // to another process does not set the round's ratio.
  const middleOf = (take) => {
    const three = [take(), take(), take()].sort((a, b) => a.ssePerSecond - b.ssePerSecond);
    return three[1];
  };
  const coreNow = () => {
    const core = middleOf(() => measureCoreEvents(simOrigin, bodyFile));
    runs.core.push(core);
    runs.corePieces.push({ ...middleOf(() => measureCoreEvents(simOrigin, bodyFile, true)), core });
    return core;
  };
  for (let run = 0; run < EVENT_RUNS; run++) {
    for (const build of BUILDS) {
      for (const policy of POLICIES) {
        let core;
        const figures = await measureUi(simOrigin, keyringEnv, {
          app: build.app,
          build: build.key,
          policy: policy.key,
          testCase,
          run,
          beforeRound: () => (core = coreNow()),
        });
        (runs.ui[`${build.key}-${policy.key}`] ??= []).push({ ...figures, core });
      }
    }
    for (const build of BUILDS) {
      let core;
      const figures = await measureBrowserEvents(
        simOrigin,
        build.app,
        `${build.key}-${run}`,
        testCase,
        () => (core = coreNow()),
      );
      (runs.browser[build.key] ??= []).push({ ...figures, core });
    }
  }
  return runs;
}

// --- Sizes ----------------------------------------------------------------------------------
function sizes() {
  const executable = statSync(APP).size;
  const stripped = join(home, "velmora-stripped");
  const strip = spawnSync("strip", ["-o", stripped, APP]);
  const strippedSize = strip.status === 0 ? statSync(stripped).size : NaN;
  const assets = spawnSync(join(support, "velmora-bench-assets"), { encoding: "utf8" });
  return {
    executable,
    stripped: strippedSize,
    assets: assets.status === 0 ? JSON.parse(assets.stdout) : null,
  };
}

// --- Report ----------------------------------------------------------------------------------
const mb = (value) => `${value.toFixed(0).padStart(5)} MB`;
const ratio = (value, base, goal) =>
  `${(value / base).toFixed(2)}×${goal ? ` (goal ≤ ${goal}×)` : ""}`;
const kib = (bytes) => `${(bytes / 1024).toFixed(0)} KiB`;

const cpuText = (u) =>
  `CPU over the round's ${u.wallSeconds.toFixed(1)} s: web process main thread ${u.webCpu.toFixed(2)} s (${((100 * u.webCpu) / u.wallSeconds).toFixed(0)}%), all its threads ${u.webProcessCpu.toFixed(2)} s; host main thread ${u.hostCpu.toFixed(2)} s`;

function reportStarts(starts) {
  if (starts.minimal && starts["minimal-never"] && starts.empty && starts.history) {
    reportWindowStarts(starts);
  }
  reportLongHistory(starts);
}

function reportWindowStarts(starts) {
  const m = starts.minimal;
  const mn = starts["minimal-never"];
  console.log(
    `\n-- start to first meaningful paint: exec → the UI's root view on screen (median of ${RUNS}, ms)`,
  );
  console.log("   acceleration policy:                default            NEVER     NEVER/default");
  const paintRow = (label, a, b, baseA, baseB) =>
    console.log(
      `   ${label.padEnd(32)} ${a.paintMs.toFixed(0).padStart(7)}${baseA ? `  ${ratio(a.paintMs, baseA.paintMs)}` : "       "}  ${b.paintMs.toFixed(0).padStart(7)}${baseB ? `  ${ratio(b.paintMs, baseB.paintMs)}` : "       "}  ${ratio(b.paintMs, a.paintMs)}`,
    );
  paintRow("minimal window (baseline)", m, mn);
  paintRow("app, empty session", starts.empty, starts["empty-never"], m, mn);
  paintRow("app, 200-round history", starts.history, starts["history-never"], m, mn);
  const fastest = (label, a, b) => `${label} ${a.paintMinMs.toFixed(0)}/${b.paintMinMs.toFixed(0)}`;
  console.log(
    `   fastest single start (default/NEVER): ${fastest("minimal", m, mn)}, ${fastest("empty", starts.empty, starts["empty-never"])}, ${fastest("history", starts.history, starts["history-never"])}`,
  );
  console.log("   goal: app ≤ 1.2× the minimal window");

  console.log(
    `\n-- memory of the whole process tree (host + web + network processes), ${SETTLE_MS / 1000} s after the first paint (median)`,
  );
  console.log(
    "   acceleration policy:                        default                        NEVER",
  );
  const memoryRow = (label, a, b, baseA, baseB) =>
    console.log(
      `   ${label.padEnd(28)} PSS ${mb(a.pss)}${baseA ? ` ${ratio(a.pss, baseA.pss)}` : "      "} RSS ${mb(a.rss)} | PSS ${mb(b.pss)}${baseB ? ` ${ratio(b.pss, baseB.pss)}` : "      "} RSS ${mb(b.rss)}`,
    );
  memoryRow("minimal window (baseline)", m, mn);
  memoryRow("app, empty session", starts.empty, starts["empty-never"], m, mn);
  memoryRow("app, 200-round history", starts.history, starts["history-never"], m, mn);
  console.log(
    `   NEVER saves PSS: empty ${mb(starts.empty.pss - starts["empty-never"].pss)}, history ${mb(starts.history.pss - starts["history-never"].pss)}`,
  );
  console.log("   goal: app PSS ≤ 1.3× the minimal window");
  const parts = (p) =>
    Object.entries(p)
      .map(([name, v]) => `${name} ${(v / 1024).toFixed(0)}`)
      .join(", ");
  console.log(`   PSS by process, app with history, default (MB): ${parts(starts.history.parts)}`);
}

function reportLongHistory(starts) {
  const parts = (p) =>
    Object.entries(p)
      .map(([name, v]) => `${name} ${(v / 1024).toFixed(0)}`)
      .join(", ");
  console.log(
    `\n-- ${LONG_ROUNDS} rounds over ${LONG_SESSIONS} sessions in the database against an empty session (NEVER; first paint median of ${RUNS}, ms; PSS ${SETTLE_MS / 1000} s after it)`,
  );
  for (const build of BUILDS) {
    const empty = starts[`empty-never@${build.key}`];
    const alone = starts[`alone-never@${build.key}`];
    const long = starts[`long-never@${build.key}`];
    if (!empty || !long) continue;
    console.log(
      `   ${build.label.padEnd(20)} paint ${empty.paintMs.toFixed(0)} → ${long.paintMs.toFixed(0)}  ${ratio(long.paintMs, empty.paintMs, 1.1)}; PSS ${mb(empty.pss)} → ${mb(long.pss)}  ${ratio(long.pss, empty.pss, 1.1)}`,
    );
    if (alone) {
      console.log(
        `      its open session alone (${LONG_ROUNDS / LONG_SESSIONS} rounds): paint ${alone.paintMs.toFixed(0)} ${ratio(alone.paintMs, empty.paintMs)}, long ÷ alone ${ratio(long.paintMs, alone.paintMs)}; PSS ${mb(alone.pss)} ${ratio(alone.pss, empty.pss)}, long ÷ alone ${ratio(long.pss, alone.pss)}`,
      );
      console.log(`      PSS by process, alone (MB): ${parts(alone.parts)}`);
    }
    console.log(`      PSS by process, empty (MB): ${parts(empty.parts)}`);
    console.log(`      PSS by process, long history (MB): ${parts(long.parts)}`);
  }
  if (BUILDS.length > 1) {
    const mine = starts["long-never@this"];
    for (const build of BUILDS.slice(1)) {
      const theirs = starts[`long-never@${build.key}`];
      if (!mine || !theirs) continue;
      console.log(
        `   long history, this build / ${build.label}: paint ${ratio(mine.paintMs, theirs.paintMs)}, PSS ${ratio(mine.pss, theirs.pss)}`,
      );
    }
  }
}

function reportStreams(ui) {
  const variants = BUILDS.flatMap((build) =>
    POLICIES.map((policy) => ({
      key: `${build.key}-${policy.key}`,
      label: `${build.label}, ${policy.label}`,
    })),
  );
  const reference = variants[0];
  console.log(
    `\n-- the real window, one round per case, build and acceleration policy (${variants.map((v) => v.label).join(" / ")})`,
  );
  console.log(
    "   longest task ≈ longest gap between two zero-delay timers (goal < 50 ms); CPU = seconds of the",
  );
  console.log(
    "   web process over the round (main thread / all threads) and the host's main thread; ratios are",
  );
  console.log(`   against "${reference.label}" in this run`);
  for (const testCase of CASES) {
    console.log(`\n   ${testCase.label}`);
    const base = ui[testCase.key][reference.key];
    for (const variant of variants) {
      const u = ui[testCase.key][variant.key];
      const typed = testCase.typing
        ? `, key to paint p95 ${u.keyToPaintP95.toFixed(0)} ms (max ${u.keyToPaintMax.toFixed(0)}, ${u.keys} keys)`
        : "";
      console.log(
        `     ${variant.label.padEnd(26)} longest task ${u.maxTimerGap.toFixed(0).padStart(5)} ms (${u.longTasks} over 50 ms, blocking ${u.blockingMsPerSecond.toFixed(0)} ms/s), frame gap ${u.maxFrameGap.toFixed(0).padStart(5)} ms, ${u.framesPerSecond.toFixed(0).padStart(3)} frames/s, settled ${u.settleSeconds.toFixed(2)} s${typed}`,
      );
      console.log(
        `     ${"".padEnd(26)} CPU web ${u.webCpu.toFixed(2)} / ${u.webProcessCpu.toFixed(2)} s (${(u.webProcessCpu / base.webProcessCpu).toFixed(2)}×), host ${u.hostCpu.toFixed(2)} s, over ${u.wallSeconds.toFixed(1)} s; ${u.ssePerSecond.toFixed(0)} events/s`,
      );
    }
  }
}

function reportEvents(runs) {
  const events = Math.round(median(runs.core.map((r) => r.sse)));
  console.log(
    `\n-- events into the real UI through the bridge: ${STREAMS} streams of ${EVENT_MODEL} (as fast as taken, ${events} events a round), ${EVENT_RUNS} runs each`,
  );
  console.log(
    "   rate = server-sent events handed to the page's handlers per second, from the first piece to the",
  );
  console.log(
    "   last; the core alone: the very same requests through the host's core, events it forwards per",
  );
  console.log(
    "   second, the median of three runs just before each round. Median of the rounds, their range",
  );
  console.log(
    "   and spread ((max − min) ÷ median); ÷ core: the median of each round's ratio to its core",
  );
  console.log("   figure, their range. Goal ≥ 0.5×");
  const k = (value) => `${(value / 1000).toFixed(0)} k`;
  const rateRow = (label, list, againstCore = true) => {
    const values = list.map((r) => r.ssePerSecond);
    const middle = median(values);
    const low = Math.min(...values);
    const high = Math.max(...values);
    const spread = `${k(low)}–${k(high)} (${((100 * (high - low)) / middle).toFixed(0)} %)`;
    let versus = "";
    if (againstCore) {
      const perRun = list.map((r) => r.ssePerSecond / r.core.ssePerSecond);
      const met = perRun.filter((x) => x >= 0.5).length;
      versus = `  ${median(perRun).toFixed(2)}× (${Math.min(...perRun).toFixed(2)}–${Math.max(...perRun).toFixed(2)}×, ≥ 0.5× in ${met} of ${perRun.length})`;
    }
    console.log(`   ${label.padEnd(34)} ${k(middle).padStart(6)}/s  ${spread.padEnd(22)}${versus}`);
    console.log(
      `   ${"".padEnd(34)} in turn: ${values.map((v) => (v / 1000).toFixed(0)).join(" ")} k/s${againstCore ? `; ratios ${list.map((r) => (r.ssePerSecond / r.core.ssePerSecond).toFixed(2)).join(" ")}` : ""}`,
    );
  };
  rateRow("host core alone (baseline)", runs.core, false);
  rateRow("host core alone, reading pieces", runs.corePieces);
  for (const build of BUILDS) {
    for (const policy of POLICIES) {
      const list = runs.ui[`${build.key}-${policy.key}`];
      if (list) rateRow(`real UI, ${build.label}, ${policy.label}`, list);
    }
  }
  for (const build of BUILDS) {
    if (runs.browser[build.key]) rateRow(`browser mode, ${build.label}`, runs.browser[build.key]);
  }
  for (const build of BUILDS) {
    const list = runs.ui[`${build.key}-${POLICIES[0].key}`];
    console.log(
      `   ${build.label}, ${POLICIES[0].label}: per round (median) web process main thread ${median(list.map((u) => u.webCpu)).toFixed(2)} s CPU, host main thread ${median(list.map((u) => u.hostCpu)).toFixed(2)} s; pieces taken over ${median(list.map((u) => u.sse / u.ssePerSecond)).toFixed(2)} s, settled ${median(list.map((u) => u.settleSeconds)).toFixed(2)} s after the first`,
    );
  }
}

function reportSizes(size) {
  console.log("\n-- sizes");
  console.log(
    `   executable build/velmora          ${kib(size.executable)} (stripped ${kib(size.stripped)})`,
  );
  if (size.assets) {
    console.log(
      `   embedded UI                       ${size.assets.files} files, ${kib(size.assets.plain)} plain, ${kib(size.assets.compressed)} Brotli in the executable (${ratio(size.assets.compressed, size.assets.plain)}; ${ratio(size.assets.compressed, size.stripped)} of the stripped executable)`,
    );
  }
}

// BENCH_DESKTOP_PARTS picks parts (default: all), e.g. "streams" while working on event delivery.
const parts = new Set(
  (process.env.BENCH_DESKTOP_PARTS ?? "starts,page,streams,events,sizes").split(","),
);
console.log(`load average at the start: ${loadText(", ")}`);
try {
  const simOrigin = await startSim(buildDir, children);
  const keyringEnv = await startKeyring(baseEnv, home);
  if (parts.has("starts")) reportStarts(await measureStarts(simOrigin, keyringEnv));
  if (parts.has("page")) reportPage(await measurePage(simOrigin, keyringEnv));
  if (parts.has("streams")) {
    const ui = Object.fromEntries(CASES.map((testCase) => [testCase.key, {}]));
    // BENCH_DESKTOP_CASES picks cases, e.g. "paced200,typing".
    const chosen = new Set(
      (process.env.BENCH_DESKTOP_CASES ?? CASES.map((c) => c.key).join(",")).split(","),
    );
    for (const testCase of CASES.filter((c) => chosen.has(c.key))) {
      // Builds and policies take turns within each case, so a change in the machine's load
      // falls on all of them alike.
      for (const build of BUILDS) {
        for (const policy of POLICIES) {
          ui[testCase.key][`${build.key}-${policy.key}`] = await measureUi(simOrigin, keyringEnv, {
            app: build.app,
            build: build.key,
            policy: policy.key,
            testCase,
          });
        }
      }
    }
    const shown = CASES.filter((c) => Object.keys(ui[c.key]).length > 0);
    CASES.splice(0, CASES.length, ...shown);
    reportStreams(ui);
  }
  if (parts.has("events")) reportEvents(await measureEvents(simOrigin, keyringEnv));
  if (parts.has("sizes")) reportSizes(sizes());
  console.log(`\nload average at the end: ${loadText(", ")}`);
} finally {
  for (const child of children) child.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}
