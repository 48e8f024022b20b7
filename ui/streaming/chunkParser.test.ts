import { describe, expect, it } from "vitest";
import type { ModelResponsePatch } from "../stores/types";
import {
  createStreamMeter,
  feedChunk,
  finalFigures,
  type ResponseSink,
  type StreamMeter,
} from "./chunkParser";
import { SPEED_TIERS, speedTierColor } from "./speedTiers";

const [ULTRA, FAST, MEDIUM, SLOW] = SPEED_TIERS.map((t) => t.color);

interface Append {
  text: string;
  dots: string[];
  currentTps: number;
  totalTokens: number;
}

/** Records what the parser hands the session store. */
function recordingSink() {
  const appends: Append[] = [];
  const reasoning: Append[] = [];
  const ttfts: number[] = [];
  const patches: ModelResponsePatch[] = [];
  const record =
    (into: Append[]) =>
    (
      _s: string,
      _r: string,
      _l: string,
      text: string,
      dots: readonly { color: string }[],
      currentTps: number,
      totalTokens: number,
    ) =>
      into.push({ text, dots: dots.map((d) => d.color), currentTps, totalTokens });
  const sink: ResponseSink = {
    updateResponse: (_s, _r, _l, fields) => {
      patches.push(fields);
      if (fields.ttft !== undefined) ttfts.push(fields.ttft);
    },
    appendContent: record(appends),
    appendReasoning: record(reasoning),
  };
  /** Every patch merged, as the store would hold it. */
  const merged = () => Object.assign({}, ...patches) as ModelResponsePatch;
  return { sink, appends, reasoning, ttfts, patches, merged };
}

/** A meter on a clock the test moves by hand. */
function manualMeter(start = 1000) {
  let now = start;
  const meter = createStreamMeter(start, () => now);
  return { meter, at: (ms: number) => (now = start + ms) };
}

function feedAll(chunks: string[], provider: string, meter?: StreamMeter, tokensPerDot = 3) {
  const m = meter ?? createStreamMeter(0, () => 0);
  const rec = recordingSink();
  for (const chunk of chunks)
    feedChunk(chunk, m, { provider, id: "m" }, "s", "r", tokensPerDot, rec.sink);
  return rec;
}

const openaiLine = (content: unknown) =>
  `data: ${JSON.stringify({ id: "c", choices: [{ index: 0, delta: { content } }] })}`;

// One stream with every kind of line an OpenAI-compatible service sends, CRLF line ends, a
// character outside the BMP (a surrogate pair) and Chinese text.
const OPENAI_STREAM =
  [
    ": keep-alive comment",
    `data: ${JSON.stringify({ choices: [{ delta: { role: "assistant" } }] })}`,
    openaiLine("Hello"),
    `data:${JSON.stringify({ choices: [{ delta: { content: " wörld" } }] })}`,
    openaiLine(null),
    "",
    "event: message",
    openaiLine("😀 你好"),
    `data: ${JSON.stringify({ choices: [], usage: { prompt_tokens: 3, completion_tokens: 9 } })}`,
    `data: {"error":null}`,
    "data: not json",
    openaiLine("!"),
    "data:[DONE]",
    "data: [DONE]",
  ].join("\r\n") + "\r\n";
const OPENAI_TEXTS = ["Hello", " wörld", "😀 你好", "!"];

const ANTHROPIC_STREAM = [
  "event: message_start",
  `data: {"type":"message_start","message":{"id":"m1","content":[]}}`,
  "",
  "event: content_block_start",
  `data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}`,
  "",
  "event: ping",
  `data: {"type": "ping"}`,
  "",
  "event: content_block_delta",
  `data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}}`,
  "",
  `data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":" 🚀 there"}}`,
  `data: {"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{}"}}`,
  `data: {"type":"content_block_delta","index":0,"delta":null}`,
  `data: {"type":"content_block_stop","index":0}`,
  `data: {"type":"message_delta","delta":{"stop_reason":"end_turn","text":"not text"},"usage":{"output_tokens":5}}`,
  `data: {"type":"message_stop"}`,
  "",
].join("\n");
const ANTHROPIC_TEXTS = ["Hi", " 🚀 there"];

describe("line cutting and text extraction", () => {
  it.each([
    { dialect: "openai", stream: OPENAI_STREAM, texts: OPENAI_TEXTS },
    { dialect: "anthropic", stream: ANTHROPIC_STREAM, texts: ANTHROPIC_TEXTS },
  ])("$dialect: the same texts whatever the chunk boundaries", ({ dialect, stream, texts }) => {
    expect(feedAll([stream], dialect).appends.map((a) => a.text)).toEqual(texts);
    // Two chunks, cut at every position: inside "data:", inside the JSON, between CR and LF,
    // between the halves of a surrogate pair.
    for (let cut = 0; cut <= stream.length; cut++) {
      const got = feedAll([stream.slice(0, cut), stream.slice(cut)], dialect).appends;
      expect(
        got.map((a) => a.text),
        `cut at ${cut}`,
      ).toEqual(texts);
    }
    // One UTF-16 unit per chunk.
    expect(feedAll([...stream.split("")], dialect).appends.map((a) => a.text)).toEqual(texts);
  });

  it("a line is handled once, when its line feed arrives", () => {
    const meter = createStreamMeter(0, () => 0);
    const rec = recordingSink();
    const line = openaiLine("split");
    feedChunk(line.slice(0, 20), meter, { provider: "openai", id: "m" }, "s", "r", 3, rec.sink);
    feedChunk(line.slice(20), meter, { provider: "openai", id: "m" }, "s", "r", 3, rec.sink);
    expect(rec.appends).toEqual([]);
    feedChunk("\n", meter, { provider: "openai", id: "m" }, "s", "r", 3, rec.sink);
    expect(rec.appends.map((a) => a.text)).toEqual(["split"]);
  });

  it("the OpenAI dialect reads no Anthropic deltas and the reverse", () => {
    expect(feedAll([ANTHROPIC_STREAM], "openai").appends).toEqual([]);
    expect(feedAll([OPENAI_STREAM], "anthropic").appends).toEqual([]);
  });

  it("a last line without a line feed is lost", () => {
    const rec = feedAll([openaiLine("kept") + "\n" + openaiLine("lost")], "openai");
    expect(rec.appends.map((a) => a.text)).toEqual(["kept"]);
  });
});

describe("live metrics", () => {
  const feedAt =
    (meter: StreamMeter, rec: ReturnType<typeof recordingSink>, perDot = 3) =>
    (at: (ms: number) => void, ms: number, text: string) => {
      at(ms);
      feedChunk(
        openaiLine(text) + "\n",
        meter,
        { provider: "openai", id: "m" },
        "s",
        "r",
        perDot,
        rec.sink,
      );
    };

  it("a first piece of 20 characters after 2 s: ttft 2000, 5 tokens, no speed and no dot yet", () => {
    const { meter, at } = manualMeter();
    at(2000);
    const rec = feedAll([openaiLine("x".repeat(20)) + "\n"], "openai", meter);
    expect(rec.ttfts).toEqual([2000]);
    // The wait before the first piece is no part of any speed: the first window opens here.
    expect(rec.appends).toEqual([
      { text: "x".repeat(20), dots: [], currentTps: 0, totalTokens: 5 },
    ]);
    expect(meter.dotBuffer).toBe(5);
    expect(meter.firstTokenTime).toBe(2000);
  });

  it("three lines in one chunk: three appends in order, the window opened by the first", () => {
    const { meter, at } = manualMeter();
    at(400);
    const chunk = [openaiLine("aaaa"), openaiLine("bbbb"), openaiLine("cccc")].join("\n") + "\n";
    const rec = feedAll([chunk], "openai", meter, 1);
    expect(rec.appends.map((a) => [a.text, a.currentTps, a.totalTokens])).toEqual([
      ["aaaa", 0, 1],
      ["bbbb", 0, 2],
      ["cccc", 0, 3],
    ]);
    expect(rec.ttfts).toEqual([400]);
  });

  it("recomputes the speed at most once per 0.3 s of decode time", () => {
    const { meter, at } = manualMeter();
    const rec = recordingSink();
    const feed = feedAt(meter, rec);
    const steps: Array<[number, number]> = [];
    // 40 characters (10 tokens) every 100 ms, the first after a wait of 100 ms.
    for (const t of [100, 200, 300, 400, 500, 600, 700]) {
      feed(at, t, "y".repeat(40));
      steps.push([t, rec.appends.at(-1)!.currentTps]);
    }
    expect(steps).toEqual([
      [100, 0], // the first piece opens the window
      [200, 0],
      [300, 0],
      [400, 100], // 30 tokens over 0.3 s
      [500, 100],
      [600, 100],
      [700, 100], // 30 tokens over 0.3 s again
    ]);
    expect(meter.lastTpsCalcTime).toBe(700);
  });

  it("a fast model's first dots take its decode speed, not the colour of its wait", () => {
    const { meter, at } = manualMeter();
    const rec = recordingSink();
    const feed = feedAt(meter, rec);
    // A 2 s wait, then 400 characters (100 tokens) per 100 ms: 1000 t/s.
    for (const t of [2000, 2100, 2200, 2300]) feed(at, t, "z".repeat(400));
    const dots = rec.appends.flatMap((a) => a.dots);
    expect(dots.length).toBeGreaterThan(0);
    expect(new Set(dots)).toEqual(new Set([ULTRA]));
    // Nothing was coloured before the speed was known.
    expect(rec.appends.slice(0, 3).every((a) => a.dots.length === 0)).toBe(true);
  });

  it.each([
    { tokensPerDot: 1, dots: 6, carry: 0 },
    { tokensPerDot: 3, dots: 2, carry: 0 },
    { tokensPerDot: 10, dots: 0, carry: 6 },
    // Outside the settings' range: never an endless loop; below 1 counts as 1.
    { tokensPerDot: 0, dots: 6, carry: 0 },
    { tokensPerDot: -2, dots: 6, carry: 0 },
    { tokensPerDot: 0.25, dots: 6, carry: 0 },
    { tokensPerDot: Number.NaN, dots: 6, carry: 0 },
  ])(
    "tokensPerDot $tokensPerDot: two pieces of 12 characters earn $dots dots",
    ({ tokensPerDot, dots, carry }) => {
      const { meter, at } = manualMeter();
      const rec = recordingSink();
      const feed = feedAt(meter, rec, tokensPerDot);
      feed(at, 0, "w".repeat(12));
      feed(at, 300, "w".repeat(12));
      expect(rec.appends.flatMap((a) => a.dots)).toHaveLength(dots);
      expect(meter.dotBuffer).toBe(carry);
    },
  );

  it("carries partial tokens over to later pieces", () => {
    const { meter, at } = manualMeter();
    const rec = recordingSink();
    const feed = feedAt(meter, rec);
    // 1.25 tokens per piece: the speed is known from the second; 2.5, then 3.75 earns the dot.
    for (const t of [0, 300, 310, 320]) feed(at, t, "aaaaa");
    expect(rec.appends.map((a) => a.dots.length)).toEqual([0, 0, 1, 0]);
    expect(rec.appends.map((a) => a.totalTokens)).toEqual([1, 3, 4, 5]);
    expect(meter.dotBuffer).toBe(2);
  });

  it("a speed of 80.5 rounds to 81 before it is classed", () => {
    const { meter, at } = manualMeter();
    const rec = recordingSink();
    const feed = feedAt(meter, rec);
    feed(at, 0, "v");
    // 322 characters = 80.5 tokens in 1 s.
    feed(at, 1000, "v".repeat(322));
    expect(rec.appends[1].currentTps).toBe(81);
    expect(new Set(rec.appends[1].dots)).toEqual(new Set([ULTRA]));
  });

  it("takes the time to first token once, even when it is 0 ms", () => {
    const { meter } = manualMeter();
    const rec = feedAll([openaiLine("a") + "\n", openaiLine("b") + "\n"], "openai", meter);
    expect(rec.ttfts).toEqual([0]);
  });

  it.each([
    { ms: 2000, tokens: 100, totalTime: 2000, avgTps: 50 },
    { ms: 3000, tokens: 100, totalTime: 3000, avgTps: 33 },
    { ms: 400, tokens: 1, totalTime: 400, avgTps: 3 }, // 2.5 rounds up
    { ms: 0, tokens: 5, totalTime: 0, avgTps: 0 },
  ])("final figures after $ms ms and $tokens tokens", ({ ms, tokens, totalTime, avgTps }) => {
    const { meter, at } = manualMeter();
    meter.totalTokens = tokens;
    at(ms);
    expect(finalFigures(meter)).toEqual({ totalTime, avgTps, extra: {} });
  });
});

describe("speed tiers", () => {
  it.each([
    [0, SLOW],
    [25, SLOW],
    [26, MEDIUM],
    [50, MEDIUM],
    [51, FAST],
    [80, FAST],
    [81, ULTRA],
    [500, ULTRA],
  ])("%d t/s", (speed, color) => expect(speedTierColor(speed)).toBe(color));

  it("lists the legend in order", () => {
    expect(SPEED_TIERS.map((t) => [t.tier, t.color, t.label])).toEqual([
      ["ultra", "#00d4aa", "极快 >80 t/s"],
      ["fast", "#4ade80", "快 50-80"],
      ["medium", "#fbbf24", "中 25-50"],
      ["slow", "#f87171", "慢 <25"],
    ]);
  });
});
