// UI benchmarks. Every figure is printed against a baseline measured in the same run.
import type { ResponseSink } from "../../ui/streaming/chunkParser";

// The stores read local storage when their module loads, so everything under ui/ is imported
// only after the stored history is in place.

const MB = 1024 * 1024;

function now(): number {
  return performance.now();
}

/** Runs `work` repeatedly for at least `minMs` and returns the average ms per run. */
function timePerRun(work: () => void, minMs = 400): number {
  work(); // warm-up
  let runs = 0;
  const start = now();
  let elapsed = 0;
  while (elapsed < minMs) {
    work();
    runs++;
    elapsed = now() - start;
  }
  return elapsed / runs;
}

function yieldToEventLoop(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

function fmt(value: number, digits = 2): string {
  return value.toFixed(digits);
}

// A realistic OpenAI-compatible stream: mixed Chinese and Latin pieces of 2-8 characters.
function makeSseText(targetBytes: number): string {
  const words = [
    "模型",
    "速度",
    "比较",
    "stream",
    "token",
    " the ",
    "答案",
    "，",
    "。",
    "fast ",
    "数据",
  ];
  const lines: string[] = [];
  let size = 0;
  let i = 0;
  while (size < targetBytes) {
    const piece = words[i % words.length] + words[(i * 7 + 3) % words.length];
    const line = `data: ${JSON.stringify({
      id: "chatcmpl-bench",
      object: "chat.completion.chunk",
      created: 1700000000,
      model: "bench",
      choices: [{ index: 0, delta: { content: piece }, finish_reason: null }],
    })}\n\n`;
    lines.push(line);
    size += line.length;
    i++;
  }
  lines.push("data: [DONE]\n\n");
  return lines.join("");
}

/** Cuts text into network-sized pieces (deterministic sizes between 40 and 1500). */
function cutIntoChunks(text: string): string[] {
  const chunks: string[] = [];
  let at = 0;
  let seed = 12345;
  while (at < text.length) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    const size = 40 + (seed % 1460);
    chunks.push(text.slice(at, at + size));
    at += size;
  }
  return chunks;
}

async function benchParser(): Promise<void> {
  const { createStreamMeter, feedChunk } = await import("../../ui/streaming/chunkParser");
  const text = makeSseText(4 * MB);
  const chunks = cutIntoChunks(text);
  let sinkChars = 0;
  const sink: ResponseSink = {
    updateResponse: () => {},
    appendContent: (_s, _r, _l, piece) => {
      sinkChars += piece.length;
    },
    appendReasoning: (_s, _r, _l, piece) => {
      sinkChars += piece.length;
    },
  };
  const config = { provider: "openai", id: "m" };

  const parserMs = timePerRun(() => {
    const meter = createStreamMeter(now());
    for (const chunk of chunks) feedChunk(chunk, meter, config, "s", "r", 3, sink);
  });

  let baselineChars = 0;
  const baselineMs = timePerRun(() => {
    for (const line of text.split("\n")) {
      if (!line.startsWith("data: ") || line === "data: [DONE]") continue;
      const content = JSON.parse(line.slice(6)).choices?.[0]?.delta?.content;
      if (typeof content === "string") baselineChars += content.length;
    }
  });
  if (sinkChars === 0 || baselineChars === 0) throw new Error("parser bench produced no text");

  const mb = text.length / MB;
  const parserRate = mb / (parserMs / 1000);
  const baselineRate = mb / (baselineMs / 1000);
  console.log("UI bench: chunk parser");
  console.log(`  parser (network-sized chunks, live metrics): ${fmt(parserRate, 1)} MB/s`);
  console.log(`  baseline split("\\n") + JSON.parse:          ${fmt(baselineRate, 1)} MB/s`);
  console.log(`  ratio parser / baseline: ${fmt(parserRate / baselineRate)} (goal >= 0.5)`);
}

const ROUNDS = 200;
const MODELS = 8;
const ANSWER_CHARS = 1200;

/** A stored session record with 200 finished rounds of 8 answers each. */
function longHistory(): string {
  const answer = "这是一段较长的回答，用来模拟真实的历史记录。Some English text as well. "
    .repeat(Math.ceil(ANSWER_CHARS / 48))
    .slice(0, ANSWER_CHARS);
  const rounds = Array.from({ length: ROUNDS }, (_, r) => ({
    id: `00000000-0000-4000-8000-${String(r).padStart(12, "0")}`,
    userMessage: `第 ${r} 个问题`,
    timestamp: 1700000000000 + r,
    responses: Array.from({ length: MODELS }, (_, m) => ({
      llmId: `model-${m}`,
      content: answer,
      status: "done",
      ttft: 300,
      totalTime: 4000,
      totalTokens: ANSWER_CHARS / 4,
      avgTps: 75,
      currentTps: 80,
      speedDots: Array.from({ length: 100 }, () => ({ color: "#00d4aa" })),
      tokenBuffer: 0,
    })),
  }));
  const session = { id: "bench-session", title: "bench", createdAt: 1, updatedAt: 2, rounds };
  return JSON.stringify({
    state: { sessions: [session], currentSessionId: "bench-session" },
    version: 0,
  });
}

async function benchPersistence(stored: string): Promise<void> {
  const { useSessionStore } = await import("../../ui/stores/useSessionStore");
  const { flushPendingWrites } = await import("../../ui/stores/persistence/storageAdapter");
  const store = () => useSessionStore.getState();
  if (store().sessions[0]?.rounds.length !== ROUNDS) throw new Error("history was not read back");

  const modelIds = Array.from({ length: MODELS }, (_, m) => `model-${m}`);
  let setItems = 0;
  const originalSetItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (this: Storage, key: string, value: string) {
    if (key === "velmora-sessions") setItems++;
    originalSetItem.call(this, key, value);
  };

  // Pieces at a realistic rate: 8 streams x 50 pieces/s, so 120 pieces per 300 ms window; the
  // coalesced run writes once per window, as the store's timer would. Between pieces the event
  // loop runs (jsdom queues a storage event per write), outside the timed part.
  const piecesPerWindow = 120;
  const run = async (writeEveryPiece: boolean, pieces: number): Promise<number> => {
    const roundId = store().addRound("bench-session", "新问题", modelIds);
    let elapsed = 0;
    for (let i = 0; i < pieces; i++) {
      const start = now();
      store().appendContent("bench-session", roundId, modelIds[i % MODELS], "字符ab", [], 60, i);
      if (writeEveryPiece || (i + 1) % piecesPerWindow === 0) void flushPendingWrites();
      elapsed += now() - start;
      if (writeEveryPiece || (i + 1) % piecesPerWindow === 0) await yieldToEventLoop();
    }
    store().deleteSession("none"); // an immediate write closes the run
    await yieldToEventLoop();
    return elapsed / pieces;
  };
  await run(false, 240); // warm-up
  setItems = 0;
  const coalescedMs = await run(false, 1200);
  const coalescedWrites = setItems;
  setItems = 0;
  const everyPieceMs = await run(true, 120);
  const everyPieceWrites = setItems;

  console.log(`UI bench: appendContent with ${ROUNDS} rounds x ${MODELS} models of history`);
  console.log(`  envelope size: ${fmt(stored.length / MB)} M characters`);
  console.log(
    `  coalesced writes (every 300 ms):   ${fmt(coalescedMs * 1000, 1)} us per piece (${coalescedWrites} writes)`,
  );
  console.log(
    `  write on every piece (baseline):   ${fmt(everyPieceMs * 1000, 1)} us per piece (${everyPieceWrites} writes)`,
  );
  console.log(`  ratio write-every-piece / coalesced: ${fmt(everyPieceMs / coalescedMs, 1)}x`);

  // Real time: 8 streams each append a piece every 20 ms for 3 s; the store's own timer decides.
  const roundId = store().addRound("bench-session", "实时", modelIds);
  setItems = 0;
  const durationMs = 3000;
  let appended = 0;
  const started = now();
  await new Promise<void>((done) => {
    const timers = modelIds.map((id) =>
      setInterval(() => {
        store().appendContent("bench-session", roundId, id, "片段", [], 60, appended++);
      }, 20),
    );
    setTimeout(() => {
      timers.forEach(clearInterval);
      done();
    }, durationMs);
  });
  const seconds = (now() - started) / 1000;
  const writesPerSecond = setItems / seconds;
  const piecesPerSecond = appended / seconds;
  Storage.prototype.setItem = originalSetItem;
  await flushPendingWrites();
  console.log("UI bench: store writes while 8 streams run (real time, 3 s)");
  console.log(
    `  pieces: ${fmt(piecesPerSecond, 0)}/s; writes of the sessions entry: ${fmt(writesPerSecond, 1)}/s (goal <= 4/s)`,
  );
  console.log(
    `  ratio writes / pieces: ${fmt(writesPerSecond / piecesPerSecond, 3)} (write-every-piece baseline: 1.000)`,
  );
}

/**
 * Heap the parsed history holds once garbage is collected: its speed dots as parsed (an object and
 * a colour text each) against shared, as the session store keeps them (one object per colour).
 */
async function benchHistoryMemory(stored: string): Promise<void> {
  console.log(
    `UI bench: a stored history in memory (${ROUNDS} rounds x ${MODELS} answers, 100 dots each)`,
  );
  const collect = (globalThis as { __benchGc?: () => void }).__benchGc;
  if (!collect) {
    console.log("  skipped: no garbage collection to call");
    return;
  }
  const { shareStoredDots } = await import("../../ui/stores/sharedDots");
  const heldBytes = (share: boolean): number => {
    collect();
    const before = process.memoryUsage().heapUsed;
    const parsed = JSON.parse(stored) as { state: { sessions: unknown[] } };
    if (share) shareStoredDots(parsed.state.sessions);
    collect();
    const held = process.memoryUsage().heapUsed - before;
    if (parsed.state.sessions.length !== 1) throw new Error("history was not parsed");
    return held;
  };
  const median = (values: number[]) => values.sort((a, b) => a - b)[values.length >> 1];
  const asParsed = median([0, 1, 2].map(() => heldBytes(false)));
  const shared = median([0, 1, 2].map(() => heldBytes(true)));
  const mb = (bytes: number) => `${fmt(bytes / 1e6, 1)} MB`;
  console.log(`  dots as parsed (baseline): ${mb(asParsed)}`);
  console.log(`  dots shared:               ${mb(shared)}`);
  console.log(`  ratio shared / as parsed: ${fmt(shared / asParsed)}`);
}

export async function main(): Promise<void> {
  const stored = longHistory();
  localStorage.setItem("velmora-sessions", stored);
  await benchParser();
  await benchPersistence(stored);
  await benchHistoryMemory(stored);
}
