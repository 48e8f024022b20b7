// History benchmark, the page's side: the real `velmora --serve` with its database and the real
// UI in Chromium, in one run.
// - Start to first paint with 20,000 rounds over 200 sessions in the database, against an empty
//   data folder: the page gets the sessions list and the open session's newest rounds with its
//   boot data, so its start should not grow with the history.
// - 8 models streaming into that history, against the same round into the empty history: the
//   longest stretch the page spends handing one batch of history ops over (building it and the
//   bridge's part), the batches sent, and the page's longest main-thread task (Long Tasks API).
// Usage: node bench/historyPage/run.mjs [BUILD_DIR]
//   BENCH_HISTORY_RUNS sets the starts per data folder (5); BENCH_HISTORY_ROUNDS the rounds (20000);
//   BENCH_BASELINE_BUILD=DIR (another tree's build directory) times the starts of its `velmora` too,
//   taking turns start by start; BENCH_HISTORY_PARTS=starts,streams picks parts (both).
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir, loadavg } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "../common/chromiumArgs.mjs";
import { firstLine, median, startSim } from "../common/desktopRun.mjs";
import { historyConfigText, historySessionsText } from "../../e2e/fixtures/longHistory.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const repo = resolve(here, "../..");
const buildDir = resolve(repo, process.argv[2] ?? "build");
const APP = join(buildDir, "velmora");
const RUNS = Number(process.env.BENCH_HISTORY_RUNS ?? 5);
const ROUNDS = Number(process.env.BENCH_HISTORY_ROUNDS ?? 20_000);
const BASELINE_APP = process.env.BENCH_BASELINE_BUILD
  ? join(resolve(process.env.BENCH_BASELINE_BUILD), "velmora")
  : null;
const PARTS = new Set((process.env.BENCH_HISTORY_PARTS ?? "starts,streams").split(","));
const SESSIONS = 200;
const MODELS = 8;
const STREAM_MODEL = "sim?tps=400&chunk=2&ttft=100&len=1200"; // 200 chunks/s per model

const children = [];
const stopAll = () => children.forEach((child) => child.kill("SIGTERM"));
process.on("exit", stopAll);

/** A data home whose earlier store files the host imports into its database at its first start. */
function dataHome(simOrigin, rounds, sessions = SESSIONS) {
  const root = mkdtempSync(join(tmpdir(), "velmora-history-bench-"));
  const store = join(root, "com.velmora.app", "store");
  mkdirSync(store, { recursive: true, mode: 0o700 });
  writeFileSync(
    join(store, "velmora-config.json"),
    historyConfigText(`${simOrigin}/v1`, STREAM_MODEL, MODELS),
    { mode: 0o600 },
  );
  if (rounds > 0) {
    const text = historySessionsText({ rounds, sessions, answerCharacters: 200 });
    writeFileSync(join(store, "velmora-sessions.json"), text, { mode: 0o600 });
  }
  return root;
}

async function startServer(home, app = APP) {
  const child = spawn(app, ["--serve", "--port", "0"], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, XDG_DATA_HOME: home, XDG_CONFIG_HOME: home, HOME: home },
  });
  children.push(child);
  const address = await firstLine(child);
  const stop = () =>
    new Promise((done) => {
      if (child.exitCode !== null) return done();
      child.once("exit", done);
      child.kill("SIGTERM");
    });
  return { address, stop };
}

/** Navigation start → the frame that shows the root view, and → first contentful paint. */
async function firstPaint(browser, address) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(address);
  await page.waitForFunction(
    () => performance.getEntriesByName("velmora:first-frame").length > 0,
    null,
    {
      timeout: 120_000,
    },
  );
  const figures = await page.evaluate(() => {
    const bridge = performance
      .getEntriesByType("resource")
      .find((entry) => entry.name.endsWith("/api/bridge.js"));
    return {
      frame: performance.getEntriesByName("velmora:first-frame")[0].startTime,
      // The boot data comes with the bridge script: its end is when the page has the history.
      boot: bridge ? bridge.responseEnd : NaN,
    };
  });
  await context.close();
  return figures;
}

/** Median first frames of the data folder, for each app given; the apps take turns. */
async function starts(browser, home, apps) {
  // The first start imports the earlier store file; the measured ones open the database.
  const warm = await startServer(home, apps[0]);
  await firstPaint(browser, warm.address);
  await warm.stop();
  const frames = apps.map(() => []);
  const boots = apps.map(() => []);
  for (let run = 0; run < RUNS; run++) {
    for (const [index, app] of apps.entries()) {
      const server = await startServer(home, app);
      const { frame, boot } = await firstPaint(browser, server.address);
      frames[index].push(frame);
      boots[index].push(boot);
      await server.stop();
    }
  }
  return apps.map((_, index) => ({ frame: median(frames[index]), boot: median(boots[index]) }));
}

async function streamRound(browser, home) {
  const server = await startServer(home);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
    }).observe({ type: "longtask", buffered: true });
  });
  const page = await context.newPage();
  await page.goto(server.address);
  await page.waitForFunction(() => performance.getEntriesByName("velmora:first-frame").length > 0);
  await page.waitForTimeout(2000); // the start's own work is over
  const before = await page.evaluate(() => {
    const tasks = window.__longTasks.length;
    return { tasks, writes: window.__velmoraHistoryWrites?.() ?? null };
  });
  const box = page.locator("textarea[placeholder^='输入消息']");
  await box.fill("请写一段长一点的回答");
  await box.press("Enter");
  await page.getByRole("button", { name: "停止生成" }).first().waitFor();
  await page
    .getByRole("button", { name: "停止生成" })
    .first()
    .waitFor({ state: "detached", timeout: 120_000 });
  const after = await page.evaluate(
    (skip) => ({
      longest: Math.max(0, ...window.__longTasks.slice(skip)),
      writes: window.__velmoraHistoryWrites?.() ?? null,
    }),
    before.tasks,
  );
  await context.close();
  await server.stop();
  return {
    longestTask: after.longest,
    longestHandOver: after.writes?.longestHandOverMs ?? NaN,
    batches: (after.writes?.batches ?? 0) - (before.writes?.batches ?? 0),
  };
}

const fmt = (ms) => `${ms.toFixed(1)} ms`;

async function main() {
  const simOrigin = await startSim(buildDir, children);
  const browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    args: CHROMIUM_ARGS,
  });
  const empty = dataHome(simOrigin, 0);
  // The session the long history opens on, alone: the same rounds drawn, none of the rest.
  const alone = dataHome(simOrigin, ROUNDS / SESSIONS, 1);
  const long = dataHome(simOrigin, ROUNDS);
  try {
    console.log(
      `history bench (page): ${ROUNDS} rounds over ${SESSIONS} sessions; load ${loadavg()
        .map((l) => l.toFixed(2))
        .join(" ")}`,
    );
    if (PARTS.has("starts")) {
      const apps = BASELINE_APP ? [APP, BASELINE_APP] : [APP];
      const base = await starts(browser, empty, apps);
      const one = await starts(browser, alone, apps);
      const full = await starts(browser, long, apps);
      const perSession = ROUNDS / SESSIONS;
      const row = (label, start) =>
        `  ${label.padEnd(38)} ${fmt(start.frame)}  (boot data in at ${fmt(start.boot)})`;
      for (const [index, app] of apps.entries()) {
        console.log(
          `first frame from navigation start, ${index === 0 ? "this build" : `baseline ${app}`} (median of ${RUNS} starts):`,
        );
        console.log(row("empty store", base[index]));
        console.log(
          `${row(`its open session alone (${perSession} rounds)`, one[index])}  ${(one[index].frame / base[index].frame).toFixed(2)}x empty`,
        );
        console.log(
          `${row(`${ROUNDS} rounds over ${SESSIONS} sessions`, full[index])}  ${(full[index].frame / base[index].frame).toFixed(2)}x empty (goal <= 1.1x), ${(full[index].frame / one[index].frame).toFixed(2)}x its session alone`,
        );
      }
      if (BASELINE_APP) {
        console.log(
          `  this build / baseline: empty ${(base[0].frame / base[1].frame).toFixed(2)}x, session alone ${(one[0].frame / one[1].frame).toFixed(2)}x, ${ROUNDS} rounds ${(full[0].frame / full[1].frame).toFixed(2)}x`,
        );
      }
    }
    if (PARTS.has("streams")) {
      const streamEmpty = await streamRound(browser, empty);
      const streamFull = await streamRound(browser, long);
      for (const [label, figures] of [
        ["empty history", streamEmpty],
        [`${ROUNDS} rounds`, streamFull],
      ]) {
        console.log(
          `${MODELS} streams into ${label}: longest batch hand-over ${fmt(figures.longestHandOver)} (goal < 16 ms) over ${figures.batches} batches; longest task ${fmt(figures.longestTask)}`,
        );
      }
      console.log(
        `  hand-over ratio ${(streamFull.longestHandOver / streamEmpty.longestHandOver).toFixed(2)}x; longest task ratio ${(streamFull.longestTask / streamEmpty.longestTask).toFixed(2)}x`,
      );
    }
    console.log(
      `load after: ${loadavg()
        .map((l) => l.toFixed(2))
        .join(" ")}`,
    );
  } finally {
    await browser.close();
    stopAll();
    rmSync(empty, { recursive: true, force: true });
    rmSync(long, { recursive: true, force: true });
    rmSync(alone, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
