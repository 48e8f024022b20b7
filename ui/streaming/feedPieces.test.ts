import { describe, expect, it } from "vitest";
import {
  createStreamMeter,
  feedChunk,
  feedPieces,
  finalFigures,
  type ResponseSink,
} from "./chunkParser";

// The pieces the host reads from each chunk ("stream-pieces") must leave the page with exactly
// what the chunk itself would have: the same store calls in the same order, the same figures.

/** Every call the parser makes on the store, in order. */
function loggingSink() {
  const calls: unknown[][] = [];
  const sink: ResponseSink = {
    updateResponse: (...args) => calls.push(["updateResponse", ...args]),
    appendContent: (s, r, l, text, dots, tps, tokens) =>
      calls.push(["appendContent", s, r, l, text, dots.length, tps, tokens]),
    appendReasoning: (s, r, l, text, dots, tps, tokens) =>
      calls.push(["appendReasoning", s, r, l, text, dots.length, tps, tokens]),
  };
  return { sink, calls };
}

const sse = (value: unknown) => `data: ${JSON.stringify(value)}\n\n`;
const delta = (d: Record<string, unknown>) => sse({ choices: [{ delta: d }], usage: null });
const usageLine = `data: ${JSON.stringify({ choices: [], usage: { completion_tokens: 40, prompt_tokens: 9 } })}`;
const errorLine = `data: ${JSON.stringify({ error: { message: "overloaded", type: "server_error" } })}`;

/** One stream as chunks (with their host times) and as the host's items for each chunk. */
const chunks: Array<{ at: number; chunk: string; items: string[] }> = [
  { at: 100.25, chunk: delta({ role: "assistant", content: "" }), items: [] },
  {
    at: 180.5,
    chunk: delta({ reasoning_content: "先想一想这个问题" }),
    items: ["r先想一想这个问题"],
  },
  // Two pieces of one chunk share its time.
  {
    at: 420,
    chunk: delta({ content: "答案是" }) + delta({ content: "四十二。" }),
    items: ["a答案是", "a四十二。"],
  },
  // A line cut across chunks: the first part carries nothing, the second completes it.
  { at: 730.75, chunk: delta({ content: "然后" }).slice(0, 12), items: [] },
  { at: 731, chunk: delta({ content: "然后" }).slice(12), items: ["a然后"] },
  { at: 1200, chunk: `${usageLine}\n\ndata: [DONE]\n\n`, items: [`l${usageLine}`] },
];

function run(feed: (meter: ReturnType<typeof createStreamMeter>, sink: ResponseSink) => void) {
  const { sink, calls } = loggingSink();
  const meter = createStreamMeter(0, () => 99_999);
  feed(meter, sink);
  const figures = finalFigures(meter, 1300, {
    sessionId: "s",
    roundId: "r",
    llmId: "m",
    tokensPerDot: 1,
    sink,
  });
  return { calls, figures, arrivals: meter.arrivals, usage: meter.usage };
}

const config = { provider: "openai" as const, id: "m" };

describe("pieces read by the host", () => {
  it("record exactly what their chunks would have", () => {
    const fromChunks = run((meter, sink) => {
      for (const c of chunks) feedChunk(c.chunk, meter, config, "s", "r", 1, sink, c.at);
    });
    const fromPieces = run((meter, sink) => {
      for (const c of chunks) feedPieces(c.items, meter, config, "s", "r", 1, sink, c.at);
    });
    expect(fromPieces).toEqual(fromChunks);
    // The case is not empty: text, reasoning, counts and figures all came through.
    expect(fromPieces.arrivals).toEqual([180.5, 420, 420, 731]);
    expect(fromPieces.usage).toEqual({ outputTokens: 40, promptTokens: 9 });
    expect(fromPieces.figures.totalTime).toBe(1300);
  });

  it("an error line left to the page ends the stream with the provider's text", () => {
    const { sink, calls } = loggingSink();
    const meter = createStreamMeter(0);
    const items = ["a部分", `l${errorLine}`, "a之后的不再读"];
    expect(feedPieces(items, meter, config, "s", "r", 1, sink, 50)).toBe(
      "服务商错误: overloaded (server_error)",
    );
    expect(calls.filter((c) => c[0] === "appendContent").map((c) => c[4])).toEqual(["部分"]);
  });

  it("an Anthropic stream's lines left to the page are read in its dialect", () => {
    const start = `data: ${JSON.stringify({ type: "message_start", message: { usage: { input_tokens: 7 } } })}`;
    const end = `data: ${JSON.stringify({ type: "message_delta", usage: { output_tokens: 30 } })}`;
    const meter = createStreamMeter(0);
    const { sink } = loggingSink();
    const anthropic = { provider: "anthropic" as const, id: "m" };
    feedPieces([`l${start}`, "r嗯", "a答", `l${end}`], meter, anthropic, "s", "r", 1, sink, 10);
    expect(meter.usage).toEqual({ promptTokens: 7, outputTokens: 30 });
    expect(meter.arrivals).toEqual([10, 10]);
  });

  it("a chunk without pieces still moves the stream's time", () => {
    const meter = createStreamMeter(0, () => 5);
    const { sink, calls } = loggingSink();
    feedPieces([], meter, config, "s", "r", 1, sink, 640.5);
    expect(calls).toEqual([]);
    expect(meter.lastSeenAt).toBe(640.5);
  });
});
