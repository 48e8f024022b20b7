import { describe, expect, it } from "vitest";
import { type LineEvent, readLine } from "./streamLine";

const data = (payload: unknown) => `data: ${JSON.stringify(payload)}`;
const openaiDelta = (delta: Record<string, unknown>) =>
  data({ id: "c", choices: [{ index: 0, delta }] });
const anthropicDelta = (delta: Record<string, unknown>) =>
  data({ type: "content_block_delta", index: 0, delta });

describe("readLine: what one data line carries", () => {
  it.each<{ name: string; anthropic: boolean; line: string; events: LineEvent[] }>([
    // OpenAI-compatible reasoning under both names, and an answer delta beside it.
    {
      name: "openai reasoning_content",
      anthropic: false,
      line: openaiDelta({ content: null, reasoning_content: "想一想" }),
      events: [{ kind: "reasoning", text: "想一想" }],
    },
    {
      name: "openai reasoning",
      anthropic: false,
      line: openaiDelta({ reasoning: "hmm" }),
      events: [{ kind: "reasoning", text: "hmm" }],
    },
    {
      name: "openai reasoning and answer in one delta",
      anthropic: false,
      line: openaiDelta({ reasoning_content: "r", content: "a" }),
      events: [
        { kind: "reasoning", text: "r" },
        { kind: "answer", text: "a" },
      ],
    },
    {
      name: "openai usage chunk after the last text",
      anthropic: false,
      line: data({
        choices: [],
        usage: {
          prompt_tokens: 12,
          completion_tokens: 321,
          completion_tokens_details: { reasoning_tokens: 60 },
        },
      }),
      events: [
        { kind: "usage", usage: { outputTokens: 321, promptTokens: 12, reasoningTokens: 60 } },
      ],
    },
    {
      name: "openai usage null on every chunk is no count",
      anthropic: false,
      line: data({ choices: [{ delta: { content: "x" } }], usage: null }),
      events: [{ kind: "answer", text: "x" }],
    },
    {
      name: "openai error object",
      anthropic: false,
      line: data({ error: { message: "The server had an error", type: "server_error" } }),
      events: [{ kind: "error", message: "服务商错误: The server had an error (server_error)" }],
    },
    {
      name: "openai error as bare text",
      anthropic: false,
      line: data({ error: "rate limited" }),
      events: [{ kind: "error", message: "服务商错误: rate limited" }],
    },
    {
      name: "openai error null is no error",
      anthropic: false,
      line: data({ error: null, choices: [] }),
      events: [],
    },
    // Anthropic: thinking deltas are reasoning; signatures and redacted blocks show nothing.
    {
      name: "anthropic thinking_delta",
      anthropic: true,
      line: anthropicDelta({ type: "thinking_delta", thinking: "让我想想" }),
      events: [{ kind: "reasoning", text: "让我想想" }],
    },
    {
      name: "anthropic signature_delta",
      anthropic: true,
      line: anthropicDelta({ type: "signature_delta", signature: "abc" }),
      events: [],
    },
    {
      name: "anthropic redacted thinking block",
      anthropic: true,
      line: data({
        type: "content_block_start",
        index: 0,
        content_block: { type: "redacted_thinking", data: "xyz" },
      }),
      events: [],
    },
    {
      name: "anthropic text_delta",
      anthropic: true,
      line: anthropicDelta({ type: "text_delta", text: "Hi" }),
      events: [{ kind: "answer", text: "Hi" }],
    },
    {
      name: "anthropic message_start: the input count only (its output count is a placeholder)",
      anthropic: true,
      line: data({
        type: "message_start",
        message: { id: "m", usage: { input_tokens: 25, output_tokens: 1 } },
      }),
      events: [{ kind: "usage", usage: { promptTokens: 25 } }],
    },
    {
      name: "anthropic message_delta usage",
      anthropic: true,
      line: data({
        type: "message_delta",
        delta: { stop_reason: "end_turn" },
        usage: { output_tokens: 321 },
      }),
      events: [{ kind: "usage", usage: { outputTokens: 321 } }],
    },
    {
      name: "anthropic error event",
      anthropic: true,
      line: data({ type: "error", error: { type: "overloaded_error", message: "Overloaded" } }),
      events: [{ kind: "error", message: "服务商错误: Overloaded (overloaded_error)" }],
    },
    {
      name: "an error without a message keeps its JSON",
      anthropic: true,
      line: data({ type: "error", error: { code: 7 } }),
      events: [{ kind: "error", message: '服务商错误: {"code":7}' }],
    },
    // Each dialect reads only its own shapes.
    {
      name: "openai dialect ignores a thinking delta",
      anthropic: false,
      line: anthropicDelta({ type: "thinking_delta", thinking: "x" }),
      events: [],
    },
    {
      name: "anthropic dialect ignores an openai usage chunk",
      anthropic: true,
      line: data({ choices: [], usage: { completion_tokens: 3 } }),
      events: [],
    },
  ])("$name", ({ anthropic, line, events }) => {
    expect(readLine(line, anthropic)).toEqual(events);
  });
});
