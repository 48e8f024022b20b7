// Browser-mode benchmark: what the page's bridge over HTTP costs against talking to the model
// service directly, and how the server holds up under abuse, in one run.
// - A round of 8 models: time from each stream_llm message to its first answer token through
//   the bridge (one event stream, one message post each), against 8 direct requests to the same
//   simulator pacing (the baseline), per model; a queue behind a connection limit shows as a
//   late tail.
// - Abuse: 32 abandoned connections, a 250 MiB unauthenticated body and 120 concurrent 200 KB
//   store writes at once; the server's memory above idle and the document's answer time meanwhile.
// - Heads: a 200 MiB request line and 64 clients that trickle their heads a byte at a time, at
//   once; the server's memory above idle, how much of the line it took before ending the
//   connection, when the trickling clients were answered, and the document's answer time
//   meanwhile against its time at idle.
// (How long a page's streams outlive the page is reported by the host test of that case,
// BrowserModeBridge.APageThatGoesAwayCancelsItsStreams, as cancelled_after_ms.)
// Usage: node bench/browser/run.mjs [BUILD_DIR]
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { openPage, startServer, startSim } from "./pageChannel.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const buildDir = resolve(here, "../..", process.argv[2] ?? "build");
const MODELS = 8;
const ROUNDS = 5;
// 300 ms to the first token, then 20 tokens per second: the pacing every figure is held against.
const MODEL = "sim?tps=20&ttft=300&len=30&chunk=1";

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const hasToken = (text) => /"content":"[^"]/.test(text);

const home = mkdtempSync(join(tmpdir(), "velmora-browser-bench-"));
const sim = await startSim(buildDir);
const server = await startServer(buildDir, home);
try {
  const body = (i) =>
    JSON.stringify({
      model: MODEL,
      stream: true,
      messages: [{ role: "user", content: `第 ${i} 个` }],
    });
  const url = `${sim.origin}/v1/chat/completions`;

  // Baseline: the same requests straight to the simulator.
  async function directFirstTokens() {
    return Promise.all(
      Array.from({ length: MODELS }, async (_, i) => {
        const start = performance.now();
        const response = await fetch(url, { method: "POST", body: body(i) });
        const reader = response.body.getReader();
        const decoder = new TextDecoder();
        let text = "";
        for (;;) {
          const { done, value } = await reader.read();
          if (done) return NaN;
          text += decoder.decode(value, { stream: true });
          if (hasToken(text)) {
            void reader.cancel();
            return performance.now() - start;
          }
        }
      }),
    );
  }

  const page = await openPage(server.address);
  await page.call("shell:event.listen", { event: "stream-chunk", handler: 1 });
  async function bridgeFirstTokens(round) {
    const starts = new Map();
    const firsts = new Map();
    const off = page.onEvent(([, payload]) => {
      if (payload.roundId !== round || firsts.has(payload.llmId)) return;
      if (hasToken(payload.data)) firsts.set(payload.llmId, performance.now());
    });
    const ends = Array.from({ length: MODELS }, (_, i) => {
      starts.set(`m${i}`, performance.now());
      return page.call("stream_llm", {
        url,
        headers: { "Content-Type": "application/json" },
        body: body(i),
        roundId: round,
        llmId: `m${i}`,
      });
    });
    await Promise.all(ends);
    off();
    return [...starts].map(([id, start]) => (firsts.get(id) ?? NaN) - start);
  }

  const direct = [];
  const bridged = [];
  for (let r = 0; r < ROUNDS; r++) {
    direct.push(...(await directFirstTokens()));
    bridged.push(...(await bridgeFirstTokens(`round-${r}`)));
  }
  const lastDirect = median(direct);
  const lastBridged = median(bridged);
  console.log(`round of ${MODELS} models x ${ROUNDS}: first answer token (ms, median / max)`);
  console.log(
    `  direct to the simulator:  ${lastDirect.toFixed(1)} / ${Math.max(...direct).toFixed(1)}`,
  );
  console.log(
    `  through the bridge:       ${lastBridged.toFixed(1)} / ${Math.max(...bridged).toFixed(1)}`,
  );
  console.log(
    `  bridge - direct: median ${(lastBridged - lastDirect).toFixed(1)} ms, ` +
      `slowest model ${(Math.max(...bridged) - Math.max(...direct)).toFixed(1)} ms`,
  );

  // Abuse, all at once.
  const rss = () =>
    Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${server.pid}/status`, "utf8"))[1]) / 1024;
  const idle = rss();
  let peak = idle;
  const sampler = setInterval(() => (peak = Math.max(peak, rss())), 10);
  const port = Number(new URL(server.origin).port);
  const held = Array.from({ length: 32 }, (_, i) => {
    const socket = connect(port, "127.0.0.1");
    socket.on("error", () => {});
    if (i % 2) socket.write(`POST /api/invoke HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`);
    return socket;
  });
  const big = connect(port, "127.0.0.1");
  big.on("error", () => {});
  big.write(
    `POST /api/invoke HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Length: ${250 << 20}\r\n\r\n`,
  );
  const megabyte = Buffer.alloc(1 << 20, 120);
  for (let i = 0; i < 250 && !big.destroyed; i++) {
    if (!big.write(megabyte)) await sleep(1);
  }
  const value = JSON.stringify({
    state: { sessions: [{ title: "长".repeat(70_000) }] },
    version: 0,
  });
  const writes = Promise.all(
    Array.from({ length: 120 }, () =>
      page.call("store_write", { key: "velmora-sessions", value }).then(
        () => "ok",
        (error) => String(error),
      ),
    ),
  );
  const asked = performance.now();
  const documentStatus = (await fetch(`${server.origin}/`, { headers: page.headers })).status;
  const documentMs = performance.now() - asked;
  const outcomes = new Set(await writes);
  clearInterval(sampler);
  for (const socket of held) socket.destroy();
  big.destroy();
  console.log(
    `abuse: memory ${idle.toFixed(0)} MiB idle, ${(peak - idle).toFixed(0)} MiB above at peak; ` +
      `document ${documentStatus} in ${documentMs.toFixed(1)} ms meanwhile; ` +
      `120 writes: ${[...outcomes].join(", ")}`,
  );

  // Heads: a request line of 200 MiB and 64 trickling clients, at once.
  const documentTime = async () => {
    const start = performance.now();
    const status = (await fetch(`${server.origin}/`, { headers: page.headers })).status;
    return { status, ms: performance.now() - start };
  };
  const idleDocument = await documentTime();
  const headIdle = rss();
  let headPeak = headIdle;
  const headSampler = setInterval(() => (headPeak = Math.max(headPeak, rss())), 10);
  const slowStart = performance.now();
  const slow = Array.from({ length: 64 }, () => {
    const socket = connect(port, "127.0.0.1");
    socket.on("error", () => {});
    socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Slow: `);
    const timer = setInterval(() => socket.writable && socket.write("a"), 200);
    // A server that holds them for good (the library alone did) is given up on after 20 s.
    const giveUp = setTimeout(() => socket.destroy(), 20_000);
    const answered = new Promise((resolve) => {
      let text = "";
      socket.on("data", (data) => (text += data));
      socket.on("close", () => {
        clearInterval(timer);
        clearTimeout(giveUp);
        if (text === "") text = "still held\r\n";
        resolve({ status: text.slice(0, text.indexOf("\r\n")), ms: performance.now() - slowStart });
      });
    });
    return answered;
  });
  const line = connect(port, "127.0.0.1");
  line.on("error", () => {});
  line.write("GET /");
  let lineSent = 0;
  const chunk = Buffer.alloc(1 << 20, 97);
  for (let i = 0; i < 200 && !line.destroyed && line.writable; i++) {
    if (!line.write(chunk)) {
      await new Promise((resolve) => {
        line.once("drain", resolve);
        line.once("close", resolve);
      });
    }
    if (!line.destroyed) lineSent += 1;
  }
  const duringDocument = await documentTime();
  const slowAnswers = await Promise.all(slow);
  clearInterval(headSampler);
  line.destroy();
  const slowStatuses = new Set(slowAnswers.map((answer) => answer.status));
  console.log(
    `heads: memory ${headIdle.toFixed(0)} MiB idle, ${(headPeak - headIdle).toFixed(1)} MiB above ` +
      `at peak; 200 MiB line: ${lineSent} MiB written before the server ended it; ` +
      `64 trickling heads answered "${[...slowStatuses].join(", ")}" after ` +
      `${median(slowAnswers.map((answer) => answer.ms)).toFixed(0)} ms (median); document ` +
      `${duringDocument.status} in ${duringDocument.ms.toFixed(1)} ms meanwhile vs ` +
      `${idleDocument.ms.toFixed(1)} ms idle (x${(duringDocument.ms / idleDocument.ms).toFixed(1)})`,
  );
  page.leave();
} finally {
  server.stop();
  sim.stop();
  rmSync(home, { recursive: true, force: true });
}
