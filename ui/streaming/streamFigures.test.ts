import { describe, expect, it } from "vitest";
import type { ModelResponsePatch } from "../stores/types";
import { createStreamMeter, feedChunk, finalFigures, type ResponseSink } from "./chunkParser";
import { gapFigures, tokensAfterFirst } from "./streamFigures";

const sse = (payload: unknown) => `data: ${JSON.stringify(payload)}\n`;
const openai = (delta: Record<string, unknown>) => sse({ choices: [{ index: 0, delta }] });
const anthropic = (delta: Record<string, unknown>) =>
  `event: content_block_delta\n` + sse({ type: "content_block_delta", index: 0, delta });

/** A stream as (host time, chunk) pairs; the page clock is meant to be ignored. */
type Timed = Array<[number, string]>;

function run(provider: string, chunks: Timed, end: number) {
  const patches: ModelResponsePatch[] = [];
  const answer: string[] = [];
  const reasoning: string[] = [];
  const sink: ResponseSink = {
    updateResponse: (_s, _r, _l, fields) => patches.push(fields),
    appendContent: (_s, _r, _l, text) => answer.push(text),
    appendReasoning: (_s, _r, _l, text) => reasoning.push(text),
  };
  // A page clock far from the host's times: a figure taken from it would show.
  const meter = createStreamMeter(0, () => 99_999);
  let error: string | null = null;
  for (const [at, chunk] of chunks) {
    error ??= feedChunk(chunk, meter, { provider, id: "m" }, "s", "r", 3, sink, at);
  }
  const final = finalFigures(meter, end);
  return {
    fields: Object.assign({}, ...patches, final.extra) as ModelResponsePatch,
    final,
    answer: answer.join(""),
    reasoning: reasoning.join(""),
    error,
  };
}

const PIECE = "一二三四五六七八"; // 8 UTF-16 units: 2 estimated tokens

describe("figures from host times", () => {
  it.each([
    {
      dialect: "openai",
      chunks: [
        [120, openai({ role: "assistant", content: "" })],
        [300, openai({ reasoning_content: PIECE })],
        [320, openai({ reasoning_content: PIECE })],
        [500, openai({ content: PIECE })],
        [520, openai({ content: PIECE }) + openai({ content: PIECE })],
        [540, sse({ choices: [], usage: { completion_tokens: 20, prompt_tokens: 7 } })],
      ] as Timed,
    },
    {
      dialect: "anthropic",
      chunks: [
        [
          120,
          sse({ type: "message_start", message: { usage: { input_tokens: 7, output_tokens: 1 } } }),
        ],
        [300, anthropic({ type: "thinking_delta", thinking: PIECE })],
        [
          320,
          anthropic({ type: "thinking_delta", thinking: PIECE }) +
            anthropic({ type: "signature_delta", signature: "s" }),
        ],
        [500, anthropic({ type: "text_delta", text: PIECE })],
        [
          520,
          anthropic({ type: "text_delta", text: PIECE }) +
            anthropic({ type: "text_delta", text: PIECE }),
        ],
        [540, sse({ type: "message_delta", delta: {}, usage: { output_tokens: 20 } })],
      ] as Timed,
    },
  ])("$dialect: reasoning apart, exact counts, every time from the host", ({ dialect, chunks }) => {
    const got = run(dialect, chunks, 600);
    expect(got.reasoning).toBe(PIECE + PIECE);
    expect(got.answer).toBe(PIECE + PIECE + PIECE);
    expect(got.fields).toMatchObject({
      ttft: 300, // the first reasoning piece
      answerTtft: 500,
      thinkingTime: 200,
      outputTokens: 20,
      promptTokens: 7,
      longestGap: 180, // 320 -> 500
      longestGapAt: 320,
      gapP50: 20,
    });
    // 10 estimated tokens, 20 counted: the count wins. Average 20 tokens / 600 ms.
    expect(got.final.totalTime).toBe(600);
    expect(got.final.avgTps).toBe(33);
    // After the first piece: 20 * 8/10 = 16 tokens over 300 -> 520 ms.
    expect(got.fields.decodeTps).toBe(73);
  });

  it("without a provider count the estimate is used", () => {
    const got = run(
      "openai",
      [
        [100, openai({ content: PIECE })],
        [200, openai({ content: PIECE })],
        [300, openai({ content: PIECE })],
      ],
      400,
    );
    expect(got.fields.outputTokens).toBeUndefined();
    expect(got.fields.decodeTps).toBe(20); // 4 tokens over 200 ms
    expect(got.final.avgTps).toBe(15); // 6 tokens over 400 ms
    expect(got.fields.answerTtft).toBe(100);
    expect(got.fields.thinkingTime).toBeUndefined();
  });

  it.each([
    {
      dialect: "openai",
      error: sse({ error: { message: "boom", type: "server_error" } }),
      text: "服务商错误: boom (server_error)",
    },
    {
      dialect: "anthropic",
      error:
        "event: error\n" +
        sse({ type: "error", error: { type: "overloaded_error", message: "Overloaded" } }),
      text: "服务商错误: Overloaded (overloaded_error)",
    },
  ])(
    "$dialect: an error event ends the stream, the text so far is kept",
    ({ dialect, error, text }) => {
      const piece = (t: string) =>
        dialect === "openai" ? openai({ content: t }) : anthropic({ type: "text_delta", text: t });
      const got = run(
        dialect,
        [
          [100, piece("before")],
          [200, error + piece("after")],
          [300, piece("later")],
        ],
        300,
      );
      expect(got.error).toBe(text);
      expect(got.answer).toBe("before");
    },
  );
});

describe("gapFigures", () => {
  it.each([
    { arrivals: [], expected: null },
    { arrivals: [5], expected: null },
    {
      arrivals: [100, 110, 120, 130, 500, 510],
      expected: { gapP50: 10, gapP90: 370, longestGap: 370, longestGapAt: 130 },
    },
    {
      // Pieces of one network chunk share their time: a pause of 0.
      arrivals: [100, 100, 100, 140],
      expected: { gapP50: 0, gapP90: 40, longestGap: 40, longestGapAt: 100 },
    },
  ])("$arrivals", ({ arrivals, expected }) => {
    expect(gapFigures(arrivals)).toEqual(expected);
  });
});

describe("tokensAfterFirst", () => {
  it.each([
    { total: 10, first: 2, exact: undefined, after: 8 },
    { total: 10, first: 2, exact: 20, after: 16 },
    { total: 0, first: 0, exact: 5, after: 0 },
  ])("$total estimated, $first first, count $exact -> $after", ({ total, first, exact, after }) => {
    expect(tokensAfterFirst(total, first, exact)).toBe(after);
  });
});
