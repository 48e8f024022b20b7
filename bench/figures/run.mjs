// Figures benchmark: what the cards show against what the simulator paced, in the real window
// and in browser mode (headless Chromium on `velmora --serve`), for rounds of 1, 4 and 8 models. Each card's time to first token and decode speed (taken from
// the host's times) are read off the screen; in the same run the page's own clock times the same
// events as the page used to (from the Enter key to an event's arrival in the page), so the
// before and after stand side by side. Printed as ratios to the pacing, with the spread over the
// cards of the round, beside the load average and how late the simulator alone was just before
// the round, so the machine's share can be told from the app's. Goals: time to first token within 15 ms of the pacing, decode speed within
// 3 %. Usage: node bench/figures/run.mjs [BUILD_DIR]
import { connect } from "node:net";
import os from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Builder, By, Key, until } from "selenium-webdriver";
import {
  benchHome,
  median,
  runUnderOwnDisplay,
  startDriver,
  startKeyring,
  startSim,
  storeHome,
} from "../common/desktopRun.mjs";
import { seedState } from "../views/seedState.mjs";
import { openPage, startServer } from "../browser/pageChannel.mjs";
import { browserRound } from "./browserRound.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const buildDir = resolve(here, "../..", process.argv[2] ?? "build");
const APP = join(buildDir, "velmora");

/** The cases: a model id, what it paces, and how many models stream it in one round. */
const PACED = { model: "sim?tps=400&chunk=2&ttft=100&len=1200", ttftMs: 100, tps: 400 };
const FAST = { model: "sim-fast", ttftMs: 200, tps: 65 };
const CASES = [
  { ...PACED, models: 1 },
  { ...FAST, models: 1 },
  { ...PACED, models: 4 },
  { ...FAST, models: 4 },
  { ...PACED, models: 8 },
];

runUnderOwnDisplay(import.meta.url, [buildDir], "VELMORA_FIGURES_BENCH_INNER");

const { home, env: baseEnv } = benchHome("velmora-figures-bench-");
const children = [];

function dataHome(name, simOrigin, models, modelId) {
  const stored = seedState({ simOrigin, models, rounds: 0, modelId });
  return storeHome(join(home, name), stored);
}

// The page's clock, as the figures used to be taken: from the Enter key to each stream's first
// and last text-carrying event as it reaches the page. Beside it, the host's time of the response
// head that the events carry: connecting, sending and the simulator preparing its answer.
const PAGE_CLOCK = `
  const box = document.querySelector("textarea");
  const probe = (window.__figures = { sentAt: 0, streams: {}, heads: {} });
  box.addEventListener("keydown", (e) => { if (e.key === "Enter") probe.sentAt = performance.now(); }, true);
  window.__VELMORA_IPC__.listen("stream-pieces", (event) => {
    if (typeof event.headMs === "number") probe.heads[event.llmId] ??= event.headMs;
    // Chunks with text: answer or reasoning pieces, or a line the host left whole that has some.
    const hasText = (items) => items.some((item) => item[0] === "a" || item[0] === "r" ||
      /"(content|text|thinking|reasoning_content)":"[^"]/.test(item));
    const withText = event.chunks.filter((part, i) => i % 2 === 1 && hasText(part)).length;
    if (withText === 0) return;
    const now = performance.now();
    const s = (probe.streams[event.llmId] ??= { first: now, last: now, chunks: 0 });
    s.last = now;
    s.chunks += withText;
  });`;

const READ_CARDS = `
  const round = [...document.querySelectorAll("section[data-round-id]")].at(-1);
  const cards = round ? [...round.querySelectorAll("article")] : [];
  if (cards.length === 0 || cards.some((c) => !["done", "error"].includes(c.dataset.status))) return null;
  return cards.map((card) => {
    const figure = (label) => card.querySelector('[data-figure="' + label + '"] .font-mono')?.textContent ?? "";
    return { llmId: card.dataset.llmId, status: card.dataset.status, ttft: figure("首token"), decode: figure("解码") };
  });`;

function ms(text) {
  const match = /^(\d+)ms$/.exec(text) ?? /^(\d+\.\d)s$/.exec(text);
  if (!match) return NaN;
  return text.endsWith("ms") ? Number(match[1]) : Number(match[1]) * 1000;
}

const tps = (text) => Number(/^(\d+) t\/s$/.exec(text)?.[1] ?? NaN);

const tokensAfterFirstOf = (c) => (c.tps === PACED.tps ? 1200 : 250) - 2;

/** Each card's figures as read, and the page clock's view of the same stream. */
function figuresOf(c, cards, probe) {
  const tokensAfterFirst = tokensAfterFirstOf(c);
  return cards.map((card) => {
    const page = probe.streams[card.llmId];
    return {
      status: card.status,
      ttft: ms(card.ttft),
      decode: tps(card.decode),
      pageTtft: page ? page.first - probe.sentAt : NaN,
      pageDecode: page ? (tokensAfterFirst * 1000) / (page.last - page.first) : NaN,
      headMs: probe.heads[card.llmId] ?? NaN,
    };
  });
}

/** One round of `models` streams of the case's model; the figures of every card. */
async function runCase(simOrigin, keyringEnv, c, index) {
  const env = {
    ...baseEnv,
    ...keyringEnv,
    XDG_DATA_HOME: dataHome(`case-${index}`, simOrigin, c.models, c.model),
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
    await session.get("velmora://app/");
    const box = await session.wait(until.elementLocated(By.css("textarea")), 30_000);
    await session.wait(until.elementIsEnabled(box), 30_000);
    await session.executeScript(PAGE_CLOCK);
    await box.sendKeys(`第 ${index + 1} 轮`, Key.ENTER);
    let cards = null;
    for (let tries = 0; tries < 1200 && cards === null; tries++) {
      cards = await session.executeScript(READ_CARDS);
      if (cards === null) await new Promise((done) => setTimeout(done, 100));
    }
    if (cards === null) throw new Error("the round did not end");
    return figuresOf(c, cards, await session.executeScript("return window.__figures"));
  } finally {
    await session.quit().catch(() => undefined);
    driver.child.kill("SIGTERM");
  }
}

const TEXT_PIECE = /"(content|text|thinking|reasoning_content)":"[^"]/;

/**
 * The baseline of the same run: one request straight to the simulator over a plain socket, no
 * host and no page, timed from before connecting to the first and last text piece. What it
 * misses of the pacing is the machine's, not the app's.
 */
function rawStream(simOrigin, model, tokensAfterFirst) {
  const { hostname, port } = new URL(simOrigin);
  const body = JSON.stringify({
    model,
    messages: [{ role: "user", content: "基线" }],
    stream: true,
    stream_options: { include_usage: true },
  });
  return new Promise((done, fail) => {
    const start = performance.now();
    let first = 0;
    let last = 0;
    let tail = "";
    const socket = connect(Number(port), hostname, () =>
      socket.write(
        `POST /v1/chat/completions HTTP/1.1\r\nHost: ${hostname}\r\n` +
          `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n` +
          `Connection: close\r\n\r\n${body}`,
      ),
    );
    socket.setEncoding("utf8");
    socket.on("data", (text) => {
      const now = performance.now();
      // Each text event is its own network write; a piece cut between two reads is seen whole.
      if (TEXT_PIECE.test(tail + text)) {
        if (!first) first = now;
        last = now;
      }
      tail = text.slice(-40);
    });
    socket.on("error", fail);
    socket.on("close", () =>
      done({ ttft: first - start, decode: (tokensAfterFirst * 1000) / (last - first) }),
    );
  });
}

const fixed = (value, digits) => (Number.isFinite(value) ? value.toFixed(digits) : "—");
const signed = (value) =>
  Number.isFinite(value) ? `${value >= 0 ? "+" : ""}${value.toFixed(0)}` : "—";

function spread(values, paced, digits) {
  const ok = values.filter(Number.isFinite);
  if (ok.length === 0) return "—".padEnd(32);
  const ratio = (v) => fixed(v / paced, 3);
  return `${ratio(median(ok))} [${ratio(Math.min(...ok))}–${ratio(Math.max(...ok))}] (${fixed(median(ok), digits)}, N=${ok.length})`.padEnd(
    32,
  );
}

/** How late the first tokens of a round came against the pacing, in ms: median and worst. */
function lateness(rows, c) {
  const late = rows.map((r) => r.ttft - c.ttftMs).filter(Number.isFinite);
  if (late.length === 0) return { median: NaN, worst: NaN };
  return { median: median(late), worst: Math.max(...late) };
}

/** The worst miss of the decode speed against the pacing, in %. */
function decodeMiss(rows, c) {
  const misses = rows.map((r) => Math.abs(r.decode / c.tps - 1)).filter(Number.isFinite);
  return misses.length === 0 ? NaN : 100 * Math.max(...misses);
}

/** One printed row: a source's time to first token and decode speed against the pacing. */
function row(label, rows, c, tail = "") {
  const ttft = spread(
    rows.map((r) => r.ttft),
    c.ttftMs,
    0,
  );
  const decode = spread(
    rows.map((r) => r.decode),
    c.tps,
    0,
  );
  return `   ${label.padEnd(13)} ttft ${ttft} decode ${decode}${tail}`;
}

const load = () => os.loadavg()[0].toFixed(1);

/**
 * A mode's rows of one case: the cards (host times), the page's clock on the same events, and
 * beside them the load average and how late the simulator alone was just before, so a reader
 * can tell the machine's share from the app's.
 */
function report(mode, c, cards, raw, loadBefore) {
  const host = lateness(cards, c);
  const sim = lateness(raw, c);
  const page = cards.map((r) => ({ ttft: r.pageTtft, decode: r.pageDecode }));
  console.log(
    row(`${mode} host`, cards, c) +
      ` late median ${signed(host.median)} ms, worst ${signed(host.worst)} ms;` +
      ` decode worst ${fixed(decodeMiss(cards, c), 1)} %;` +
      ` head worst ${fixed(Math.max(...cards.map((r) => r.headMs)), 1)} ms` +
      ` | sim alone late worst ${signed(sim.worst)} ms | load ${loadBefore}→${load()}`,
  );
  console.log(row(`${mode} page`, page, c));
  console.log(
    row(`${mode} sim`, raw, c) +
      ` late median ${signed(sim.median)} ms, worst ${signed(sim.worst)} ms;` +
      ` decode worst ${fixed(decodeMiss(raw, c), 1)} %`,
  );
}

/** The baseline of one round: as many streams of the case's model straight from the simulator. */
const baseline = (simOrigin, c) =>
  Promise.all(
    Array.from({ length: c.models }, () => rawStream(simOrigin, c.model, tokensAfterFirstOf(c))),
  );

/** The same round in browser mode: the cards' figures and the page clock's view of them. */
async function runBrowserCase(simOrigin, c, index) {
  const { cards, probe } = await browserRound({
    app: APP,
    dataHome: dataHome(`browser-case-${index}`, simOrigin, c.models, c.model),
    env: baseEnv,
    message: `第 ${index + 1} 轮`,
    pageClock: PAGE_CLOCK,
    readCards: READ_CARDS,
  });
  return figuresOf(c, cards, probe);
}

/**
 * The host without any page: the same streams sent through browser mode's bridge by a script,
 * timed by the host's own clock as the events carry it. What the cards show beyond these is
 * the page's and the browser engine's share of the machine; what these show beyond the
 * simulator alone is the host's own path.
 */
async function hostAlone(bridge, simOrigin, c, index) {
  const round = `host-alone-${index}`;
  const streams = new Map();
  const off = bridge.onEvent(([, event]) => {
    if (event.roundId !== round) return;
    const s = streams.get(event.llmId) ?? { head: NaN, first: NaN, last: NaN };
    if (typeof event.headMs === "number" && Number.isNaN(s.head)) s.head = event.headMs;
    if (TEXT_PIECE.test(event.data ?? "")) {
      if (Number.isNaN(s.first)) s.first = event.atMs;
      s.last = event.atMs;
    }
    streams.set(event.llmId, s);
  });
  const body = JSON.stringify({
    model: c.model,
    messages: [{ role: "user", content: "基线" }],
    stream: true,
    stream_options: { include_usage: true },
  });
  await Promise.all(
    Array.from({ length: c.models }, (_, i) =>
      bridge.call("stream_llm", {
        url: `${simOrigin}/v1/chat/completions`,
        headers: { "Content-Type": "application/json" },
        body,
        roundId: round,
        llmId: `m${i}`,
      }),
    ),
  );
  off();
  return [...streams.values()].map((s) => ({
    ttft: s.first,
    decode: (tokensAfterFirstOf(c) * 1000) / (s.last - s.first),
    headMs: s.head,
  }));
}

try {
  const simOrigin = await startSim(buildDir, children);
  const bridgeServer = await startServer(buildDir, join(home, "bridge"));
  children.push({ kill: () => bridgeServer.stop() });
  const bridge = await openPage(bridgeServer.address);
  await bridge.call("shell:event.listen", { event: "stream-chunk", handler: 1 });
  const keyringEnv = await startKeyring(baseEnv, home);
  console.log(
    "-- displayed vs paced: ratio to the pacing, median [min–max] over the round's cards (median value)",
  );
  console.log(
    "   host = the card's figures (host times); page = the page's own clock on the same events (as before)",
  );
  console.log(
    "   sim = as many streams straight from the simulator over plain sockets, no app, just before the round",
  );
  console.log(
    "   late = first token minus the pacing in ms; load = 1-minute load average before→after the round",
  );
  console.log(
    "   bridge = the host alone: the same streams sent through browser mode's bridge by a script, no page",
  );
  console.log(
    "   head = request start to the response head on the host's clock (connect, send, the simulator's preparation)",
  );
  console.log(
    "   window = the real window (WebKitGTK); browser = velmora --serve in headless Chromium",
  );
  console.log("   goals: time to first token within 15 ms of the pacing, decode speed within 3 %");
  for (const [index, c] of CASES.entries()) {
    console.log(`${c.models} × ${c.model} (paced ${c.ttftMs} ms, ${c.tps} t/s)`);
    let loadBefore = load();
    let raw = await baseline(simOrigin, c);
    report("window", c, await runCase(simOrigin, keyringEnv, c, index), raw, loadBefore);
    loadBefore = load();
    raw = await baseline(simOrigin, c);
    report("browser", c, await runBrowserCase(simOrigin, c, index), raw, loadBefore);
    loadBefore = load();
    const alone = await hostAlone(bridge, simOrigin, c, index);
    const late = lateness(alone, c);
    console.log(
      row("bridge", alone, c) +
        ` late median ${signed(late.median)} ms, worst ${signed(late.worst)} ms;` +
        ` decode worst ${fixed(decodeMiss(alone, c), 1)} %;` +
        ` head worst ${fixed(Math.max(...alone.map((r) => r.headMs)), 1)} ms | load ${loadBefore}→${load()}`,
    );
  }
  bridge.leave();
} finally {
  for (const child of children) child.kill("SIGTERM");
}
