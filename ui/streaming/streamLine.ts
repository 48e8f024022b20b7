/** Token counts a provider reports about its own answer; each only when it was sent. */
export interface ProviderUsage {
  /** Generated tokens, reasoning included (OpenAI `completion_tokens`, Anthropic `output_tokens`). */
  outputTokens?: number;
  promptTokens?: number;
  /** The reasoning part of `outputTokens`, when the provider tells it apart. */
  reasoningTokens?: number;
}

/** What one server-sent-event data line means for the answer. */
export type LineEvent =
  | { kind: "answer"; text: string }
  | { kind: "reasoning"; text: string }
  | { kind: "usage"; usage: ProviderUsage }
  | { kind: "error"; message: string };

const DONE_LINE = "data: [DONE]";
const NOTHING: readonly LineEvent[] = [];

type Json = Record<string, unknown>;

function asObject(value: unknown): Json | null {
  return value !== null && typeof value === "object" && !Array.isArray(value)
    ? (value as Json)
    : null;
}

function asText(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function asCount(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : undefined;
}

function hasAny(usage: ProviderUsage): boolean {
  return (
    usage.outputTokens !== undefined ||
    usage.promptTokens !== undefined ||
    usage.reasoningTokens !== undefined
  );
}

/**
 * The provider's message of an error object sent inside a 2xx stream: OpenAI-compatible services
 * send `{"error": {...}}` (some a bare text), Anthropic an `error` event `{"type": "error",
 * "error": {...}}`. Null when the payload is no error.
 */
function errorMessage(event: Json): string | null {
  const error = event.error;
  if (error === undefined || error === null) return null;
  if (typeof error === "string") return error === "" ? null : `服务商错误: ${error}`;
  const object = asObject(error);
  if (object === null) return null;
  const message = asText(object.message) || JSON.stringify(error);
  const type = asText(object.type) || asText(object.code);
  return `服务商错误: ${message}${type !== "" && type !== message ? ` (${type})` : ""}`;
}

function openAiEvents(event: Json): LineEvent[] {
  const events: LineEvent[] = [];
  const choices = event.choices;
  const choice = Array.isArray(choices) ? asObject(choices[0]) : null;
  const delta = choice ? asObject(choice.delta) : null;
  if (delta) {
    // Servers name the reasoning delta differently; one chunk carries one of them.
    const reasoning = asText(delta.reasoning_content) || asText(delta.reasoning);
    if (reasoning !== "") events.push({ kind: "reasoning", text: reasoning });
    const text = asText(delta.content);
    if (text !== "") events.push({ kind: "answer", text });
  }
  const usage = asObject(event.usage);
  if (usage) {
    const details = asObject(usage.completion_tokens_details);
    const counts: ProviderUsage = {
      outputTokens: asCount(usage.completion_tokens),
      promptTokens: asCount(usage.prompt_tokens),
      reasoningTokens: details ? asCount(details.reasoning_tokens) : undefined,
    };
    if (hasAny(counts)) events.push({ kind: "usage", usage: counts });
  }
  return events;
}

function anthropicEvents(event: Json): readonly LineEvent[] {
  switch (event.type) {
    case "content_block_delta": {
      const delta = asObject(event.delta);
      if (delta === null) return NOTHING;
      // Only thinking deltas carry reasoning; signatures and redacted blocks show nothing.
      if (delta.type === "thinking_delta") {
        const thinking = asText(delta.thinking);
        return thinking === "" ? NOTHING : [{ kind: "reasoning", text: thinking }];
      }
      const text = asText(delta.text);
      return text === "" ? NOTHING : [{ kind: "answer", text }];
    }
    case "message_start": {
      // The start's output count is a placeholder; only the input count is final here.
      const message = asObject(event.message);
      const usage = message ? asObject(message.usage) : null;
      const promptTokens = usage ? asCount(usage.input_tokens) : undefined;
      return promptTokens === undefined ? NOTHING : [{ kind: "usage", usage: { promptTokens } }];
    }
    case "message_delta": {
      const usage = asObject(event.usage);
      const outputTokens = usage ? asCount(usage.output_tokens) : undefined;
      return outputTokens === undefined ? NOTHING : [{ kind: "usage", usage: { outputTokens } }];
    }
    default:
      return NOTHING;
  }
}

/** What a complete SSE line carries: text, reasoning, token counts or an error; often nothing. */
export function readLine(rawLine: string, anthropic: boolean): readonly LineEvent[] {
  const line = rawLine.trim();
  if (!line.startsWith("data:") || line === DONE_LINE) return NOTHING;
  let payload: unknown;
  try {
    payload = JSON.parse(line.slice(5).trim());
  } catch {
    return NOTHING;
  }
  const event = asObject(payload);
  if (event === null) return NOTHING;
  const error = errorMessage(event);
  if (error !== null) return [{ kind: "error", message: error }];
  return anthropic ? anthropicEvents(event) : openAiEvents(event);
}
