// Views benchmark: real Chromium, the real UI, streams from velmora-sim.
// 8 models streaming at 200 chunks/s each into a session that already holds 200 rounds; once with
// the views as built (finished Markdown blocks rendered once, one redraw per frame) and once with
// that switched off (the whole answer re-rendered on every piece), in the same run.
// Usage: node bench/views/run.mjs [BUILD_DIR]
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { loadavg, tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";
import { build } from "vite";
import { startServer } from "../browser/pageChannel.mjs";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "../common/chromiumArgs.mjs";
import { storeHome } from "../common/desktopRun.mjs";
import { seedState } from "./seedState.mjs";

const here = new URL(".", import.meta.url).pathname;
const repo = resolve(here, "../..");
const buildDir = resolve(repo, process.argv[2] ?? "build");
const MODELS = 8;
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 200);
const MODEL_ID = "sim?tps=400&chunk=2&ttft=100&len=1200&kind=markdown"; // 200 chunks/s
const eight = (model) => Array.from({ length: MODELS }, () => model);
// The rounds measured, each once per build. The first is the original case, also measured with
// the views' memoization off.
const CASES = [
  {
    key: "paced",
    label: `${MODELS} models x 200 chunks/s into a session of ${ROUNDS} rounds`,
    models: eight(MODEL_ID),
    rounds: ROUNDS,
  },
  {
    key: "typical",
    label: "typical: 4 models at 60-150 tokens/s into a session of 50 rounds",
    models: [60, 90, 120, 150].map(
      (tps) => `sim?tps=${tps}&chunk=1&ttft=300&len=${tps * 8}&kind=markdown`,
    ),
    rounds: 50,
  },
  {
    key: "fast",
    label: `fast: ${MODELS} models at 400 tokens/s (one token a chunk), ${ROUNDS} rounds`,
    models: eight("sim?tps=400&chunk=1&ttft=100&len=2400&kind=markdown"),
    rounds: ROUNDS,
  },
  {
    key: "typing",
    label: `typing in the composer (a key every 100 ms) while ${MODELS} x 200 chunks/s stream, ${ROUNDS} rounds`,
    models: eight("sim?tps=400&chunk=2&ttft=100&len=4000&kind=markdown"),
    rounds: ROUNDS,
    typing: true,
  },
];
/** Builds the UI; `unmemoized` swaps in the bench baselines for the views' own hooks. */
async function buildUi(outDir, unmemoized, tree = repo) {
  const redirect = {
    name: "bench-unmemoized",
    enforce: "pre",
    resolveId(source) {
      if (source.endsWith("/useFrameCoalescedState")) {
        return resolve(here, "unmemoized/useFrameCoalescedState.ts");
      }
      if (source === "./useMarkdownBlocks") return resolve(here, "unmemoized/useMarkdownBlocks.ts");
      if (source === "./useQueuedText") return resolve(here, "unmemoized/useQueuedText.ts");
      return null;
    },
  };
  await build({
    configFile: resolve(tree, "vite.config.ts"),
    root: resolve(tree, "ui"),
    logLevel: "error",
    // Profiles name the functions only in a build that keeps their names.
    build: { outDir, emptyOutDir: true, ...(process.env.BENCH_PROFILE ? { minify: false } : {}) },
    plugins: unmemoized ? [redirect] : [],
  });
}

function serve(root) {
  const types = {
    ".html": "text/html",
    ".js": "text/javascript",
    ".css": "text/css",
    ".svg": "image/svg+xml",
  };
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
    const file = path === "/" || !extname(path) ? "/index.html" : path;
    try {
      const body = readFileSync(join(root, file));
      response.writeHead(200, {
        "Content-Type": types[extname(file)] ?? "application/octet-stream",
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () =>
      done({ origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() }),
    ),
  );
}

function startSim() {
  const child = spawn(join(buildDir, "velmora-sim"), ["--port", "0"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((done, fail) => {
    child.once("error", fail);
    createInterface({ input: child.stdout }).once("line", (line) => {
      child.stdout.resume();
      done({
        origin: `http://127.0.0.1:${Number(line.trim())}`,
        stop: () => child.kill("SIGTERM"),
      });
    });
  });
}

/** A task run by a thread's scheduler, as the "toplevel" or the detailed timeline category names it. */
const isTask = (e) => e.name === "ThreadControllerImpl::RunTask" || e.name === "RunTask";

/** The page's renderer main thread ("pid:tid"): the renderer main thread with the most tasks. */
function mainThreadOf(events) {
  const mainThreads = events
    .filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain")
    .map((e) => `${e.pid}:${e.tid}`);
  const counts = new Map(mainThreads.map((key) => [key, 0]));
  for (const e of events) {
    const key = `${e.pid}:${e.tid}`;
    if (isTask(e) && counts.has(key)) counts.set(key, counts.get(key) + 1);
  }
  return [...counts].sort((a, b) => b[1] - a[1])[0]?.[0];
}

/** Trace time of the Enter key press that sent the round: the main thread's first keydown. */
function sendPressOf(events) {
  const main = mainThreadOf(events);
  const presses = events.filter(
    (e) =>
      e.name === "EventDispatch" &&
      e.args?.data?.type === "keydown" &&
      `${e.pid}:${e.tid}` === main,
  );
  if (presses.length === 0) throw new Error("views bench: the send key press is not in the trace");
  // The first: keys typed while the round runs come after it.
  return Math.min(...presses.map((e) => e.ts));
}

/** Top-level main-thread tasks of the page's renderer, as [start µs, duration µs]. */
function rendererTasks(events) {
  const main = mainThreadOf(events);
  const tasks = events
    .filter((e) => isTask(e) && e.ph === "X" && `${e.pid}:${e.tid}` === main)
    .map((e) => [e.ts, e.dur ?? 0, e.tdur ?? e.dur ?? 0])
    .sort((a, b) => a[0] - b[0]);
  // Nested tasks (a task run inside another) are part of their parent.
  const topLevel = [];
  for (const task of tasks) {
    const last = topLevel[topLevel.length - 1];
    if (last && task[0] < last[0] + last[1]) continue;
    topLevel.push(task);
  }
  return topLevel;
}

// Key to paint in the page: from a key's event time to the frame that shows what it typed (the
// animation frame after it: the composer's text is set while the key is handled).
const TYPING_COUNTERS = () => {
  const typing = (window.__typing = { delays: [] });
  document.addEventListener(
    "keydown",
    (event) => {
      const pressed = event.timeStamp;
      requestAnimationFrame((frame) => typing.delays.push(frame - pressed));
    },
    true,
  );
};

/** Nearest-rank percentile; NaN for no values. */
function percentile(values, share) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(share * sorted.length) - 1)];
}

/**
 * Browser mode (BENCH_VIEWS_HOST=1): `velmora --serve` of a build, its stores seeded as files, so
 * the streams run in the host and reach the page over the bridge, as a browser user's do.
 */
async function startHostPage(binaryDir, stored, name) {
  const home = mkdtempSync(join(tmpdir(), `velmora-views-host-${name}-`));
  const config = JSON.parse(stored["velmora-config"]);
  for (const model of config.state.configs) model.useProxy = false;
  storeHome(home, {
    "velmora-config": JSON.stringify(config),
    "velmora-sessions": stored["velmora-sessions"],
  });
  const server = await startServer(binaryDir, home);
  return {
    address: server.address,
    stop() {
      server.stop();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

async function measure(origin, simOrigin, testCase, hostBuildDir = null) {
  const profile = mkdtempSync(join(tmpdir(), "velmora-bench-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1440, height: 900 },
  });
  let host = null;
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    const stored = seedState({
      simOrigin,
      models: testCase.models.length,
      rounds: testCase.rounds,
      modelId: testCase.models,
    });
    if (hostBuildDir !== null) {
      host = await startHostPage(hostBuildDir, stored, testCase.key);
      await page.goto(host.address);
    } else {
      await page.addInitScript((entries) => {
        if (localStorage.getItem("velmora-sessions") === null) {
          for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
        }
      }, stored);
      await page.goto(origin);
    }
    // The newest stored round drawn: the session is open at its end (older rounds may be drawn
    // only when scrolled to).
    const { rounds } = JSON.parse(stored["velmora-sessions"]).state.sessions[0];
    await page
      .locator(`section[data-round-id="${rounds[rounds.length - 1].id}"]`)
      .waitFor({ timeout: 120_000 });
    if (process.env.BENCH_FONTS) {
      await page.evaluate(async () => {
        await Promise.all([...document.fonts].map((face) => face.load().catch(() => {})));
      });
    }
    await page.waitForTimeout(1000);

    const cdp = await context.newCDPSession(page);
    const profiling = Boolean(process.env.BENCH_PROFILE);
    if (profiling) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 1000 });
      await cdp.send("Profiler.start");
    }
    const events = [];
    cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
    await cdp.send("Tracing.start", {
      // Tasks come from "toplevel": the detailed timeline category walks the whole DOM (361 k
      // elements with this history) on many frames to count it, which no user's page pays for;
      // it is added only for BENCH_DEBUG.
      categories: [
        "toplevel",
        "devtools.timeline",
        ...(process.env.BENCH_DEBUG ? ["disabled-by-default-devtools.timeline"] : []),
        // Which element changes dirtied style and layout (slows the page down; diagnosis only).
        ...(process.env.BENCH_INVALIDATIONS
          ? ["disabled-by-default-devtools.timeline.invalidationTracking"]
          : []),
      ].join(","),
      transferMode: "ReportEvents",
    });
    await page.evaluate(() => {
      window.__benchFrames = 0;
      const count = () => {
        window.__benchFrames++;
        requestAnimationFrame(count);
      };
      requestAnimationFrame(count);
    });

    const box = page.locator("textarea");
    await box.fill("第 201 个问题：请详细回答");
    const started = await page.evaluate(() => ({
      at: performance.now(),
      frames: window.__benchFrames,
    }));
    await box.press("Enter");
    // Cheap page-side checks: the test driver's own polling must not load the page it measures.
    const waitForButton = (title, timeout) =>
      page.waitForFunction((t) => document.querySelector(`button[title="${t}"]`) !== null, title, {
        polling: 250,
        timeout,
      });
    await waitForButton("停止生成", 60_000).catch(async (error) => {
      // What the page showed instead, for whoever reads the failure.
      const shot = join(tmpdir(), `velmora-views-bench-${testCase.key}-failed.png`);
      await page.screenshot({ path: shot }).catch(() => {});
      throw new Error(`views bench: the round did not start (screenshot ${shot}): ${error}`);
    });
    if (testCase.typing) {
      await page.evaluate(TYPING_COUNTERS);
      await page.waitForTimeout(1000); // the streams are under way
      // Letters a keyboard has: characters it lacks would be inserted without key events.
      await box.pressSequentially("next question: which one is faster", { delay: 100 });
    }
    await waitForButton("发送 (Enter)", 600_000);
    const ended = await page.evaluate(() => ({
      at: performance.now(),
      frames: window.__benchFrames,
    }));

    const profile = profiling ? (await cdp.send("Profiler.stop")).profile : null;
    const complete = new Promise((done) => cdp.once("Tracing.tracingComplete", done));
    await cdp.send("Tracing.end");
    await complete;

    const seconds = (ended.at - started.at) / 1000;
    if (process.env.BENCH_TRACE) writeFileSync(process.env.BENCH_TRACE, JSON.stringify(events));
    // The streaming window in trace time: `seconds` from the key press that sent the message. (The
    // trace runs on after the round ends, and starting it costs the page a task of its own, so the
    // window is anchored on the press, not counted back from the trace's last task.)
    const tasks = rendererTasks(events);
    const windowStart = sendPressOf(events);
    // Thread (CPU) time of each task: on a shared machine, wall time also counts the moments the
    // renderer waited for a core, which is not the page's doing.
    const inWindow = tasks
      // The task that handled the press starts just before it and counts.
      .filter(([ts, dur]) => ts + dur > windowStart && ts < windowStart + seconds * 1e6)
      .map(([, , cpu]) => cpu / 1000);
    const longest = Math.max(0, ...inWindow);
    if (process.env.BENCH_DEBUG) printBreakdown(events, windowStart);
    if (profile) printLongTaskFunctions(profile, tasks, windowStart);
    const blocking = inWindow.reduce((sum, ms) => sum + Math.max(0, ms - 50), 0);
    const busy = inWindow.reduce((sum, ms) => sum + ms, 0);
    const keyDelays = testCase.typing ? await page.evaluate(() => window.__typing.delays) : [];
    const chunks = await page.evaluate(
      () => [...document.querySelectorAll("section[data-round-id]:last-of-type article")].length,
    );
    return {
      seconds,
      longestTaskMs: longest,
      blockingMsPerSecond: blocking / seconds,
      busyMsPerSecond: busy / seconds,
      fps: (ended.frames - started.frames) / seconds,
      cards: chunks,
      keys: keyDelays.length,
      keyToPaintP95: percentile(keyDelays, 0.95),
      keyToPaintMax: Math.max(0, ...keyDelays),
    };
  } finally {
    await context.close();
    host?.stop();
    rmSync(profile, { recursive: true, force: true });
  }
}

/** Debug aid: where main-thread time went, by trace event name. */
function printBreakdown(events, windowStart) {
  const totals = new Map();
  const main = mainThreadOf(events);
  for (const e of events) {
    if (e.ph !== "X" || e.ts < windowStart || !e.tdur || `${e.pid}:${e.tid}` !== main) continue;
    totals.set(e.name, (totals.get(e.name) ?? 0) + e.tdur / 1000);
  }
  const heaviest = [...totals].sort((a, b) => b[1] - a[1]).slice(0, 8);
  for (const [name, ms] of heaviest) console.log(`  ${ms.toFixed(0).padStart(8)} ms  ${name}`);
  const long = events
    .filter(
      (e) => isTask(e) && e.ts >= windowStart && e.tdur > 50_000 && `${e.pid}:${e.tid}` === main,
    )
    .map((e) => ((e.ts - windowStart) / 1e6).toFixed(2) + "s:" + (e.tdur / 1000).toFixed(0) + "ms");
  console.log("  long tasks at:", long.join(" "));
  const top = events
    .filter((e) => isTask(e) && e.ts >= windowStart && `${e.pid}:${e.tid}` === main)
    .sort((a, b) => (b.tdur ?? 0) - (a.tdur ?? 0))
    .slice(0, 3);
  for (const task of top) {
    console.log(
      `  task at ${((task.ts - windowStart) / 1e6).toFixed(2)}s, ${(task.tdur / 1000).toFixed(0)} ms:`,
    );
    const inside = events.filter(
      (e) =>
        `${e.pid}:${e.tid}` === main &&
        e.ph === "X" &&
        e !== task &&
        e.ts >= task.ts &&
        e.ts + (e.dur ?? 0) <= task.ts + task.dur &&
        (e.tdur ?? 0) > 10_000,
    );
    for (const e of inside.slice(0, 8)) {
      const d = e.args?.data ?? e.args?.beginData ?? {};
      const detail =
        d.functionName ??
        d.type ??
        (d.dirtyObjects ? `dirty ${d.dirtyObjects}/${d.totalObjects}` : "");
      console.log(`    ${((e.tdur ?? 0) / 1000).toFixed(1).padStart(7)} ms ${e.name} ${detail}`);
    }
  }
}

/**
 * Debug aid (BENCH_PROFILE=1): for the five longest tasks of the streaming window, the script
 * functions that were running, by sampled self time and by time spent inside (callees included).
 * Profile samples and trace events share the same clock.
 */
function printLongTaskFunctions(profile, tasks, windowStart) {
  const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
  const parents = new Map();
  for (const node of profile.nodes)
    for (const child of node.children ?? []) parents.set(child, node.id);
  const label = (node) => {
    const { functionName, url, lineNumber } = node.callFrame;
    const file = url ? url.slice(url.lastIndexOf("/") + 1) : "";
    return `${functionName || "(anonymous)"} ${file}:${lineNumber + 1}`;
  };
  const samples = [];
  let at = profile.startTime;
  for (let i = 0; i < profile.samples.length; i++) {
    at += profile.timeDeltas[i];
    samples.push([at, profile.samples[i]]);
  }
  // The whole streaming window first: where the script's time went, by self time.
  const windowSelf = new Map();
  let windowCount = 0;
  for (const [time, id] of samples) {
    if (time < windowStart) continue;
    windowCount++;
    const name = label(nodes.get(id));
    windowSelf.set(name, (windowSelf.get(name) ?? 0) + 1);
  }
  console.log(`  whole window, ${windowCount} samples of 1 ms, by self time:`);
  for (const [name, n] of [...windowSelf].sort((a, b) => b[1] - a[1]).slice(0, 15)) {
    console.log(`    ${((100 * n) / Math.max(windowCount, 1)).toFixed(1).padStart(5)}% ${name}`);
  }
  const longest = tasks
    .filter(([ts]) => ts >= windowStart)
    .sort((a, b) => b[2] - a[2])
    .slice(0, 10);
  // Always listed when present: store writes, store operations, views, and what is not script.
  const marks =
    /^(writeNow|serializeEnvelope|stringifyRecords|setItem|scrollIntoView|\(program\)|\(garbage collector\)|renderRootSync|renderRootConcurrent|commitRoot|finalizeResponse|addRound|sendMessage|draw|Conversation|RoundView|ResponseCard|RenderedAnswer|MarkdownBlock|SessionSidebar|AppRoot|Composer) /;
  for (const [ts, dur, cpu] of longest) {
    const self = new Map();
    const inside = new Map();
    let count = 0;
    for (const [time, id] of samples) {
      if (time < ts || time > ts + dur) continue;
      count++;
      const node = nodes.get(id);
      self.set(label(node), (self.get(label(node)) ?? 0) + 1);
      const seen = new Set();
      for (let n = id; n !== undefined; n = parents.get(n)) {
        const name = label(nodes.get(n));
        if (seen.has(name)) continue;
        seen.add(name);
        inside.set(name, (inside.get(name) ?? 0) + 1);
      }
    }
    const share = (n) => `${((100 * n) / Math.max(count, 1)).toFixed(0).padStart(3)}%`;
    console.log(
      `  task at ${((ts - windowStart) / 1e6).toFixed(2)}s, ${(cpu / 1000).toFixed(0)} ms:`,
    );
    const top = (map, n) => [...map].sort((a, b) => b[1] - a[1]).slice(0, n);
    for (const [name, n] of top(self, 4)) console.log(`    self   ${share(n)} ${name}`);
    for (const [name, n] of top(inside, 6)) console.log(`    inside ${share(n)} ${name}`);
    for (const [name, n] of top(inside, 1000).filter(([name]) => marks.test(name))) {
      console.log(`    marked ${share(n)} ${name}`);
    }
  }
}

const fmt = (n, digits = 1) => n.toFixed(digits).padStart(12);

async function main() {
  const work = mkdtempSync(join(tmpdir(), "velmora-views-bench-"));
  const sim = await startSim();
  console.log(`load average at the start: ${loadText()}`);
  try {
    // The builds compared: the views as built, the same views from another tree
    // (BENCH_BASELINE_SRC, e.g. an export of main) when given, and the views with memoization off
    // (original case only; BENCH_ONLY_ON=1 leaves it out).
    // In browser mode (BENCH_VIEWS_HOST=1) each build is its executable, with its UI embedded:
    // this tree's BUILD_DIR and, as the baseline, BENCH_BASELINE_BUILD.
    const inHost = Boolean(process.env.BENCH_VIEWS_HOST);
    const builds = [{ key: "on", label: "this build", hostBuildDir: buildDir }];
    // Comma-separated, each as DIR or LABEL=DIR.
    if (inHost) {
      (process.env.BENCH_BASELINE_BUILD ?? "")
        .split(",")
        .filter((entry) => entry !== "")
        .forEach((entry, index) => {
          const [label, dir] = entry.includes("=") ? entry.split("=") : ["baseline", entry];
          builds.push({ key: `baseline${index}`, label, hostBuildDir: resolve(dir) });
        });
    }
    if (!inHost && process.env.BENCH_BASELINE_SRC) {
      builds.push({ key: "baseline", label: "baseline" });
    }
    if (!inHost && !process.env.BENCH_ONLY_ON) builds.push({ key: "off", label: "memo off" });
    for (const b of builds) {
      if (inHost) continue;
      b.outDir = join(work, b.key);
      const tree = b.key === "baseline" ? resolve(process.env.BENCH_BASELINE_SRC) : repo;
      await buildUi(b.outDir, b.key === "off", tree);
      b.server = await serve(b.outDir);
    }
    // BENCH_VIEWS_CASES picks cases, e.g. "paced,typing".
    const chosen = new Set(
      (process.env.BENCH_VIEWS_CASES ?? CASES.map((c) => c.key).join(",")).split(","),
    );
    const results = [];
    for (const testCase of CASES.filter((c) => chosen.has(c.key))) {
      const figures = {};
      // Builds take turns within each case, so a change in the machine's load falls on all alike.
      for (const b of builds) {
        if (b.key === "off" && testCase !== CASES[0]) continue;
        figures[b.key] = inHost
          ? await measure(null, sim.origin, testCase, b.hostBuildDir)
          : await measure(b.server.origin, sim.origin, testCase);
      }
      results.push([testCase, figures]);
    }
    for (const b of builds) b.server?.close();
    console.log(
      `views: Chromium, velmora-sim, ${inHost ? "browser mode (streams in the host, over the bridge)" : "the page fetching the simulator itself"}; task figures are thread (CPU) time from a trace`,
    );
    for (const [testCase, figures] of results) report(testCase, figures, builds);
    console.log(`\nload average at the end: ${loadText()}`);
  } finally {
    sim.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

const loadText = () =>
  loadavg()
    .map((value) => value.toFixed(2))
    .join(", ");

function report(testCase, figures, builds) {
  const shown = builds.filter((b) => figures[b.key] !== undefined);
  const on = figures.on;
  console.log(`\n${testCase.label}`);
  console.log(
    `${"".padEnd(30)}${shown.map((b) => b.label.padStart(12)).join("")}${shown
      .slice(1)
      .map((b) => ` ${b.label}/this`.padStart(14))
      .join("")}`,
  );
  const row = (label, field, digits) =>
    console.log(
      `${label.padEnd(30)}${shown.map((b) => fmt(figures[b.key][field], digits)).join("")}${shown
        .slice(1)
        // A ratio to (nearly) nothing says nothing.
        .map((b) =>
          on[field] > 0.05
            ? fmt(figures[b.key][field] / on[field], 2).padStart(14)
            : "-".padStart(14),
        )
        .join("")}`,
    );
  row("streaming time (s)", "seconds", 1);
  row("longest main-thread task (ms)", "longestTaskMs", 1);
  row("blocking time per s (ms)", "blockingMsPerSecond", 1);
  row("main thread busy per s (ms)", "busyMsPerSecond", 1);
  row("frames per second", "fps", 1);
  if (testCase.typing) {
    row("key to paint p95 (ms)", "keyToPaintP95", 1);
    row("key to paint max (ms)", "keyToPaintMax", 1);
    row("keys measured", "keys", 0);
  }
  const goals = [`longest task < 50 ms: ${on.longestTaskMs < 50 ? "met" : "NOT met"}`];
  if (testCase === CASES[0]) goals.push(`>= 50 frames/s: ${on.fps >= 50 ? "met" : "NOT met"}`);
  if (testCase.typing) {
    goals.push(`key to paint p95 < 50 ms: ${on.keyToPaintP95 < 50 ? "met" : "NOT met"}`);
  }
  console.log(`goals (this build): ${goals.join("; ")}`);
}

await main();
