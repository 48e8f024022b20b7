// Memory soak: one conversation of 60 rounds × 4 models of Markdown (tables, code, formulas) from
// velmora-sim without pacing, in the real window under its own Xvfb and D-Bus session, then the
// same in browser mode (Debian's Chromium against `velmora --serve`). Memory is read every 10
// rounds, after an idle pause, after scrolling back to the first round and down again, and after
// switching to another session and back; every figure is printed as a ratio to the same app with
// its empty conversation, measured first in the same process.
// Window: PSS of the host, web and network processes (summed /proc/PID/smaps_rollup).
// Browser: PSS of Chromium's renderer processes and the page's JS heap after a full collection.
// Usage: node bench/soak/run.mjs [BUILD_DIR]        (see bench/soak/README.md)
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Builder, By, Key, until } from "selenium-webdriver";
import {
  benchBuildDir,
  firstLine,
  loadText,
  processesCpuSeconds,
  processTree,
  sleep,
  startDesktopBench,
  startDriver,
  startKeyring,
  startSim,
  storeHome,
} from "../common/desktopRun.mjs";
import { seedConfigs, seedSession, storeTextsOf } from "../views/seedState.mjs";
import { openCdpPage } from "./cdpPage.mjs";
import {
  asyncScript,
  pageCounts,
  scrollToFirstAndBack,
  scrollToNewest,
  switchSessionAndBack,
  waitForNewRound,
} from "./pageSteps.mjs";

const buildDir = benchBuildDir();
const APP = join(buildDir, "velmora");
const ROUNDS = Number(process.env.BENCH_SOAK_ROUNDS ?? 60);
const MODELS = 4;
const EVERY = 10; // rounds between readings
const SETTLE_MS = 2000; // after a round, before a reading
// A reading is taken once the tree's PSS has settled: sampled every second until three samples in
// a row lie within 2 % of each other (or 30 s have passed), then five samples a second apart, of
// which the median is the reading; their spread is printed beside it.
const SAMPLE_MS = 1000;
const STABLE_SAMPLES = 3;
const STABLE_SPREAD = 0.02;
const SETTLE_LIMIT_MS = 30_000;
const SAMPLES_PER_READING = 5;
const IDLE_MS = Number(process.env.BENCH_SOAK_IDLE_MS ?? 15000);
const MODE = process.env.BENCH_SOAK_MODE ?? "both"; // window, browser or both
// 600 tokens of Markdown per answer, sent as fast as the simulator can write.
const MODEL = "sim-markdown?tps=0&ttft=0&len=600";
const ROUND_TIMEOUT_MS = 120_000;

const { home, env: baseEnv } = startDesktopBench(import.meta.url, "soak", [APP]);
const children = [];

/** Store files of 4 models and two sessions: the empty one the soak fills, and another. */
function storeTexts(simOrigin) {
  const configs = seedConfigs({ simOrigin, models: MODELS, modelId: MODEL, provider: "openai" });
  const now = Date.now();
  const other = seedSession({ title: "另一个对话", createdAt: now - 60_000 });
  const soak = seedSession({ title: "新对话", createdAt: now });
  return {
    sessions: { soak: soak.id, other: other.id },
    texts: storeTextsOf({ configs, sessions: [soak, other], currentSessionId: soak.id }),
  };
}

// Chromium rewrites its processes' command lines into one line, so they are read as one text.
const readCmdline = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ");
  } catch {
    return "";
  }
};
const readComm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
};

/**
 * PSS in MB summed over `pids`, by command name, the private part alone (USS) and the PSS of
 * anonymous memory (heaps, the script engine's, what the processes themselves wrote): PSS shares
 * out library pages among every process that maps them, on a shared machine too, and USS counts
 * a library page as private while no other process maps it; the anonymous part moves with
 * neither.
 */
function pssOf(pids) {
  let total = 0;
  let own = 0;
  let anon = 0;
  const parts = {};
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(rollup)?.[1] ?? 0);
      total += kb("Pss");
      own += kb("Private_Clean") + kb("Private_Dirty");
      anon += kb("Pss_Anon");
      const name = readComm(pid);
      parts[name] = (parts[name] ?? 0) + kb("Pss") / 1024;
    } catch {
      // a helper that just ended
    }
  }
  return { pss: total / 1024, uss: own / 1024, anon: anon / 1024, parts };
}

/** PSS in MB of one process by kind of mapping: libraries, the malloc heap, anonymous, other. */
function mappingKinds(pid) {
  const kinds = {};
  let kind = null;
  try {
    for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
      const header = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
      if (header) {
        const name = header[1];
        kind = /\.so(\.|$)/.test(name)
          ? "libraries"
          : name === "[heap]"
            ? "malloc heap"
            : name === "" || name.startsWith("[anon")
              ? "anonymous"
              : name.startsWith("[")
                ? "stack etc."
                : name.startsWith("/memfd:") || name.startsWith("/dev/")
                  ? "shared memory"
                  : "other files";
      } else if (kind && line.startsWith("Pss:")) {
        kinds[kind] = (kinds[kind] ?? 0) + Number(/(\d+)/.exec(line)[1]) / 1024;
      }
    }
  } catch {
    // gone meanwhile
  }
  return kinds;
}

const spreadOf = (values) => (Math.max(...values) - Math.min(...values)) / Math.min(...values);

/**
 * The memory of the moment once it has settled (see SAMPLE_MS): `sample()` gives PSS figures of
 * one instant (it must not change what it measures); the median sample by PSS is returned, with
 * how long settling took and the spread of the samples the median was taken from.
 */
async function settledSample(sample) {
  const started = performance.now();
  const recent = [];
  for (;;) {
    recent.push(sample().pss);
    if (recent.length > STABLE_SAMPLES) recent.shift();
    if (recent.length === STABLE_SAMPLES && spreadOf(recent) <= STABLE_SPREAD) break;
    if (performance.now() - started > SETTLE_LIMIT_MS) break;
    await sleep(SAMPLE_MS);
  }
  const settleSeconds = (performance.now() - started) / 1000;
  const samples = [];
  for (let i = 0; i < SAMPLES_PER_READING; i++) {
    if (i > 0) await sleep(SAMPLE_MS);
    samples.push(sample());
  }
  const sorted = [...samples].sort((a, b) => a.pss - b.pss);
  return {
    ...sorted[Math.floor(sorted.length / 2)],
    settleSeconds,
    sampleSpread: spreadOf(samples.map((s) => s.pss)),
  };
}

/**
 * The soak itself, through `page` (send a message, run a page step), `sample` (PSS figures of
 * the moment) and `extras` (what else is read once the PSS has settled). Returns the readings,
 * labelled, in order.
 */
async function soak(page, { sample, extras }, sessions) {
  const readings = [];
  const take = async (label) => {
    const settled = await settledSample(sample);
    const figures = {
      label,
      ...settled,
      ...(await extras()),
      ...(await page.step(pageCounts, {})),
    };
    readings.push(figures);
    if (process.env.BENCH_DEBUG) console.log(JSON.stringify(figures));
    return figures;
  };
  // CPU the processes use while nothing happens: what the engine's own upkeep costs (a memory
  // release on every check would show here).
  const idlePause = async () => {
    const before = page.cpuSeconds();
    await sleep(IDLE_MS);
    return (page.cpuSeconds() - before) / (IDLE_MS / 1000);
  };
  const idleCpu = {};
  idleCpu.empty = await idlePause();
  await take("empty");
  let previousId = null;
  let firstRoundId = null;
  let errors = 0;
  let errorText = "";
  const started = performance.now();
  for (let round = 1; round <= ROUNDS; round++) {
    await page.send(`第 ${round} 轮：请用表格、公式和代码回答`);
    const settled = await page.step(waitForNewRound, {
      previousId,
      models: MODELS,
      timeoutMs: ROUND_TIMEOUT_MS,
    });
    previousId = settled.roundId;
    firstRoundId ??= settled.roundId;
    errors += settled.errors;
    if (settled.errors > 0 && errorText === "") errorText = `round ${round}: ${settled.errorText}`;
    if (round % EVERY === 0) {
      await sleep(SETTLE_MS);
      await take(`round ${round}`);
    }
  }
  const roundsSeconds = (performance.now() - started) / 1000;
  // The idle reading is taken with the newest round in view, where scrolling back and switching
  // sessions return to, so the three are read with the same rounds drawn.
  await page.step(scrollToNewest, { stepMs: 120, timeoutMs: 60_000 });
  idleCpu.idle = await idlePause();
  await take("idle");
  const scrolled = await page.step(scrollToFirstAndBack, {
    firstRoundId,
    stepMs: 120,
    timeoutMs: 300_000,
  });
  await sleep(IDLE_MS);
  await take("scrolled back");
  await page.step(switchSessionAndBack, {
    otherId: sessions.other,
    backId: sessions.soak,
    lastRoundId: previousId,
    settleMs: 2000,
    timeoutMs: 60_000,
  });
  await sleep(IDLE_MS);
  await take("switched");
  // How much of what is left the engine gives back when told memory is short (browser only).
  if (page.pressure) {
    await page.pressure();
    await sleep(5000);
    await take("on pressure");
  }
  return { readings, errors, errorText, roundsSeconds, scrolled, idleCpu };
}

// --- The real window -------------------------------------------------------------------------
async function soakWindow(simOrigin, keyringEnv) {
  const stored = storeTexts(simOrigin);
  const env = {
    ...baseEnv,
    ...keyringEnv,
    XDG_DATA_HOME: storeHome(join(home, "window-data"), stored.texts),
  };
  const driver = await startDriver(env, children);
  const session = await new Builder()
    .usingServer(driver.url)
    .withCapabilities({
      browserName: "velmora",
      "webkitgtk:browserOptions": { binary: APP, args: ["--automation"] },
    })
    .build();
  try {
    await session.manage().setTimeouts({ script: 600_000 });
    await session.get("velmora://app/");
    const box = await session.wait(until.elementLocated(By.css("textarea")), 30_000);
    await session.wait(until.elementIsEnabled(box), 30_000);
    // The host, its web and network processes: the tree below the driver, without the driver.
    const pids = () => processTree(driver.child.pid).filter((pid) => pid !== driver.child.pid);
    const page = {
      cpuSeconds: () => processesCpuSeconds(pids()),
      send: async (text) =>
        (await session.findElement(By.css("textarea"))).sendKeys(text, Key.ENTER),
      step: async (step, argument) => {
        const answer = await session.executeAsyncScript(asyncScript(step), argument);
        if (answer.error) throw new Error(answer.error);
        return answer.value;
      },
    };
    let dumps = 0;
    const sample = () => {
      const tree = pids();
      const web = tree.filter((pid) => readComm(pid).startsWith("WebKitWebProces"));
      return { ...pssOf(tree), webKinds: web.length === 1 ? mappingKinds(web[0]) : {} };
    };
    const extras = async () => {
      // Whole smaps of every process of the tree, for the breakdown by mapping (BENCH_SOAK_SMAPS).
      if (process.env.BENCH_SOAK_SMAPS) {
        dumps++;
        for (const pid of pids()) {
          const name = `${String(dumps).padStart(2, "0")}-${readComm(pid)}-${pid}.smaps`;
          try {
            const text = readFileSync(`/proc/${pid}/smaps`, "utf8");
            writeFileSync(join(process.env.BENCH_SOAK_SMAPS, name), text);
          } catch {
            // a helper that just ended
          }
        }
      }
      return { load: loadText() };
    };
    return await soak(page, { sample, extras }, stored.sessions);
  } finally {
    await session.quit().catch(() => undefined);
    driver.child.kill("SIGTERM");
  }
}

// --- Browser mode in Chromium ----------------------------------------------------------------
/** Chromium's renderer processes started with `profile`. */
function rendererPids(profile) {
  const pids = readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry))
    .map(Number);
  const root = pids.find((pid) => {
    const line = readCmdline(pid);
    return line.includes(profile) && !line.includes("--type=");
  });
  if (root === undefined) return [];
  return processTree(root).filter((pid) => readCmdline(pid).includes("--type=renderer"));
}

async function soakBrowser(simOrigin) {
  const stored = storeTexts(simOrigin);
  const dataHome = storeHome(join(home, "browser-data"), stored.texts);
  const server = spawn(APP, ["--serve", "--port", "0"], {
    stdio: ["ignore", "pipe", "inherit"],
    env: {
      ...baseEnv,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: dataHome,
      DBUS_SESSION_BUS_ADDRESS: "",
    },
  });
  children.push(server);
  const address = await firstLine(server);
  const profile = mkdtempSync(join(tmpdir(), "velmora-soak-chromium-"));
  const tab = await openCdpPage({ profile, width: 1280, height: 800 });
  try {
    await tab.goto(address);
    for (let tries = 0; !(await tab.step(() => document.querySelector("textarea") !== null));) {
      if (++tries > 300) throw new Error("the page never showed its composer");
      await sleep(100);
    }
    // The heap is read after the PSS has settled: its full collection would change the PSS.
    const sample = () => pssOf(rendererPids(profile));
    const extras = async () => ({
      heap: await tab.heapAfterCollection(),
      ...(await tab.domCounters()),
      serverPss: pssOf([server.pid]).pss,
      load: loadText(),
    });
    const page = { ...tab, cpuSeconds: () => processesCpuSeconds(rendererPids(profile)) };
    return await soak(page, { sample, extras }, stored.sessions);
  } finally {
    await tab.close().catch(() => undefined);
    server.kill("SIGTERM");
    try {
      rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    } catch {
      // Chromium's crash handler may still be writing there; the folder is temporary
    }
  }
}

// --- Report ----------------------------------------------------------------------------------
function report(title, result, withHeap) {
  const { readings } = result;
  const empty = readings[0];
  const byLabel = Object.fromEntries(readings.map((r) => [r.label, r]));
  console.log(`\n-- ${title}`);
  console.log(
    `   ${ROUNDS} rounds x ${MODELS} answers (${MODEL}) in ${result.roundsSeconds.toFixed(0)} s, ` +
      `${result.errors} failed answers; scrolled back in ${result.scrolled.steps} steps`,
  );
  if (result.errorText) console.log(`   first failed answer: ${result.errorText}`);
  console.log(
    `   CPU while idle (cores, over ${IDLE_MS / 1000} s): empty app ` +
      `${result.idleCpu.empty.toFixed(3)}, after the rounds ${result.idleCpu.idle.toFixed(3)}`,
  );
  console.log(
    `   ${"".padEnd(14)} ${"PSS MB".padStart(8)} ${"x empty".padStart(8)} ${"USS MB".padStart(8)} ${"x empty".padStart(8)}` +
      ` ${"anon MB".padStart(8)} ${"x empty".padStart(8)}` +
      (withHeap ? ` ${"heap MB".padStart(8)} ${"x empty".padStart(8)}` : "") +
      `${"elements".padStart(10)} ${"rounds drawn".padStart(13)} ${"settled s".padStart(9)} ` +
      `${"spread".padStart(7)}   load`,
  );
  for (const r of readings) {
    console.log(
      `   ${r.label.padEnd(14)} ${r.pss.toFixed(0).padStart(8)} ${(r.pss / empty.pss).toFixed(2).padStart(8)} ` +
        `${r.uss.toFixed(0).padStart(8)} ${(r.uss / empty.uss).toFixed(2).padStart(8)} ` +
        `${r.anon.toFixed(0).padStart(8)} ${(r.anon / empty.anon).toFixed(2).padStart(8)}` +
        (withHeap
          ? ` ${r.heap.toFixed(1).padStart(8)} ${(r.heap / empty.heap).toFixed(2).padStart(8)}`
          : "") +
        `${String(r.elements).padStart(10)} ${`${r.drawnRounds}/${r.slots}`.padStart(13)} ` +
        `${r.settleSeconds.toFixed(0).padStart(9)} ${`${(r.sampleSpread * 100).toFixed(1)}%`.padStart(7)}` +
        `   ${r.load}`,
    );
  }
  const rounds = readings.filter((r) => r.label.startsWith("round "));
  const last = rounds[rounds.length - 1] ?? byLabel.idle;
  const twenty = byLabel["round 20"];
  const idle = byLabel.idle;
  const pct = (a, b) => `${(((a - b) / b) * 100).toFixed(1)} %`;
  console.log(
    `   goals: ${last.label} ${(last.pss / empty.pss).toFixed(2)}x empty (<= 1.5x); ` +
      (twenty && twenty !== last
        ? `round 20 -> ${last.label} ${pct(last.pss, twenty.pss)} (<= 10 %); `
        : "") +
      `scrolled back ${pct(byLabel["scrolled back"].pss, idle.pss)}, ` +
      `switched ${pct(byLabel.switched.pss, idle.pss)} against idle (within 10 %)`,
  );
  // The same by USS and by anonymous memory alone, which other processes on the machine do not
  // move (the goals are the PSS line above), and by PSS with the share of file pages (libraries,
  // mostly) held at the empty reading's: what the other processes mapping the same libraries at
  // the moment do to the PSS taken out, what the app itself added left in.
  const emptyFilePss = empty.pss - empty.anon;
  for (const r of readings) r.pssFilesAsEmpty = r.anon + emptyFilePss;
  for (const [name, key] of [
    ["USS", "uss"],
    ["anon", "anon"],
    ["PSS, file pages as empty", "pssFilesAsEmpty"],
  ]) {
    console.log(
      `   by ${name}: ${last.label} ${(last[key] / empty[key]).toFixed(2)}x empty; ` +
        (twenty && twenty !== last
          ? `round 20 -> ${last.label} ${pct(last[key], twenty[key])}; `
          : "") +
        `scrolled back ${pct(byLabel["scrolled back"][key], idle[key])}, ` +
        `switched ${pct(byLabel.switched[key], idle[key])} against idle`,
    );
  }
  const perAnswer = (count) => (last.answers ? (count / last.answers).toFixed(0) : "-");
  console.log(
    `   elements per drawn answer at ${last.label}: ${perAnswer(last.answerElements)} in the ` +
      `answer (formulas ${perAnswer(last.mathElements)}, code ${perAnswer(last.codeElements)}, ` +
      `tables ${perAnswer(last.tableElements)}), ` +
      `${perAnswer(last.elements - last.answerElements)} outside it (card, round, page)`,
  );
  if (!withHeap) {
    console.log("   web process PSS by kind of mapping (MB):");
    for (const r of [empty, last, idle, byLabel.switched]) {
      const kinds = Object.entries(r.webKinds)
        .sort((a, b) => b[1] - a[1])
        .map(([name, mb]) => `${name} ${mb.toFixed(0)}`)
        .join(", ");
      console.log(`     ${r.label.padEnd(14)} ${kinds}`);
    }
  }
  if (withHeap) {
    // Nodes alive in the renderer against the nodes in the document: what is left is detached
    // but still held (by script, listeners or observers), after the full collection.
    console.log("   nodes after a full collection: alive / in the document / detached, listeners:");
    for (const r of readings) {
      console.log(
        `     ${r.label.padEnd(14)} ${r.liveNodes} / ${r.nodes} / ${r.liveNodes - r.nodes}, ` +
          `${r.listeners}`,
      );
    }
  }
  const parts = Object.entries(last.parts)
    .sort((a, b) => b[1] - a[1])
    .map(([name, mb]) => `${name} ${mb.toFixed(0)}`)
    .join(", ");
  console.log(`   PSS by process at ${last.label} (MB): ${parts}`);
}

try {
  console.log(`soak: load average at start ${loadText()}`);
  const simOrigin = await startSim(buildDir, children);
  if (MODE !== "browser") {
    const keyringEnv = await startKeyring(baseEnv, home);
    report(
      "the real window (host + web + network processes)",
      await soakWindow(simOrigin, keyringEnv),
      false,
    );
  }
  if (MODE !== "window") {
    report(
      "browser mode in Chromium (renderer processes; page heap after a full collection)",
      await soakBrowser(simOrigin),
      true,
    );
  }
  console.log(`soak: load average at end ${loadText()}`);
} finally {
  for (const child of children) child.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}
