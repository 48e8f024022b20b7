import type { ModelConfig } from "../stores/types";

export type ChatRole = "system" | "user" | "assistant";

export interface ChatMessage {
  role: ChatRole;
  content: string;
}

export interface ProviderRequest {
  url: string;
  /** Header name to value, in the order they are to be sent. */
  headers: Record<string, string>;
  /** Sent as compact JSON text. */
  body: Record<string, unknown>;
}

export type RequestConfig = Pick<
  ModelConfig,
  "provider" | "baseUrl" | "apiKey" | "model" | "temperature" | "maxTokens" | "extraBody"
> &
  Partial<Pick<ModelConfig, "includeUsage">>;

const ANTHROPIC_VERSION = "2023-06-01";

export function isAnthropic(provider: string): boolean {
  return provider === "anthropic";
}

/** The members of a valid JSON object in `extraBody`; anything else contributes nothing. */
function parseExtraMembers(extraBody: string): Record<string, unknown> | null {
  if (typeof extraBody !== "string" || extraBody.trim() === "") return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(extraBody);
  } catch {
    return null;
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return null;
  return parsed as Record<string, unknown>;
}

/**
 * Adds the extra members: a name already in the body keeps its place and takes the new value,
 * any other name is appended. Defined rather than assigned so a member named "__proto__" stays
 * an ordinary member.
 */
function mergeMembers(body: Record<string, unknown>, extra: Record<string, unknown>): void {
  for (const name of Object.keys(extra)) {
    Object.defineProperty(body, name, {
      value: extra[name],
      enumerable: true,
      writable: true,
      configurable: true,
    });
  }
}

/** The complete streaming request for one model and one conversation. Pure; never fails. */
export function buildProviderRequest(
  config: RequestConfig,
  messages: readonly ChatMessage[],
): ProviderRequest {
  const toWire = (m: ChatMessage) => ({ role: m.role, content: m.content });
  let url: string;
  let headers: Record<string, string>;
  let body: Record<string, unknown>;

  if (isAnthropic(config.provider)) {
    url = config.baseUrl + "/v1/messages";
    headers = {
      "Content-Type": "application/json",
      "x-api-key": config.apiKey,
      "anthropic-version": ANTHROPIC_VERSION,
      "anthropic-dangerous-direct-browser-access": "true",
    };
    body = {
      model: config.model,
      max_tokens: config.maxTokens,
      system: messages.find((m) => m.role === "system")?.content ?? "",
      messages: messages.filter((m) => m.role !== "system").map(toWire),
      stream: true,
    };
  } else {
    url = config.baseUrl + "/chat/completions";
    headers = {
      "Content-Type": "application/json",
      Authorization: "Bearer " + config.apiKey,
    };
    body = {
      model: config.model,
      messages: messages.map(toWire),
      stream: true,
      temperature: config.temperature,
      max_tokens: config.maxTokens,
    };
  }

  const extra = parseExtraMembers(config.extraBody);
  // The provider's own token counts arrive in a last chunk after the text. A body whose extra
  // members turn streaming off may not carry the streaming options.
  const isStreamed = extra === null || !("stream" in extra) || extra.stream === true;
  if (!isAnthropic(config.provider) && config.includeUsage !== false && isStreamed) {
    body.stream_options = { include_usage: true };
  }
  if (extra !== null) mergeMembers(body, extra);
  return { url, headers, body };
}
