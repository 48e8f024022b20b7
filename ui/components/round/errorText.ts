// Reads a response's error text for display: the provider's own message and the HTTP status, with
// the raw text kept for a closer look. Error bodies come cut short (the host keeps the first 300
// bytes, the direct path 200 characters), so a body that no longer parses as JSON is still
// searched for its message member.

export interface ErrorDisplay {
  /** The HTTP status, when the text is an HTTP failure. */
  status: number | null;
  /** What to show first: the provider's message, else the text without its status prefix. */
  message: string;
  /** The whole text as recorded. */
  raw: string;
  /** Whether the raw text says more than the message does. */
  hasDetails: boolean;
}

const HTTP_PREFIX = /^HTTP (\d{3}): ?([\s\S]*)$/;
const MESSAGE_MEMBER = /"(?:message|error_description|detail)"\s*:\s*"((?:[^"\\]|\\.)*)("?)/;

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function nonEmpty(value: unknown): string | null {
  return typeof value === "string" && value.trim() !== "" ? value.trim() : null;
}

/**
 * The message of the error shapes providers send: `{"error":{"message"}}` (OpenAI-compatible),
 * `{"type":"error","error":{"type","message"}}` (Anthropic), `{"error":"text"}`,
 * `{"message"}` and `{"detail"}`; an Anthropic error type is put before its message.
 */
function messageOfJson(value: unknown): string | null {
  if (!isRecord(value)) return null;
  const error = value.error;
  if (isRecord(error)) {
    const message = nonEmpty(error.message);
    const type = nonEmpty(error.type);
    if (message !== null)
      return type !== null && value.type === "error" ? `${type}: ${message}` : message;
    if (type !== null) return type;
  }
  return nonEmpty(error) ?? nonEmpty(value.message) ?? nonEmpty(value.detail);
}

/** The message member of a JSON text cut short, decoded as far as it goes. */
function messageOfCutJson(body: string): string | null {
  const found = MESSAGE_MEMBER.exec(body);
  if (found === null) return null;
  const closed = found[2] === '"';
  let text = found[1];
  if (!closed) text = text.replace(/\\[^"\\/bfnrtu]?$|\\u[0-9a-fA-F]{0,3}$/, "");
  try {
    const decoded = nonEmpty(JSON.parse(`"${text}"`));
    return decoded === null || closed ? decoded : `${decoded}…`;
  } catch {
    return nonEmpty(text);
  }
}

function messageOfBody(body: string): string | null {
  const trimmed = body.trim();
  if (!trimmed.startsWith("{")) return null;
  try {
    return messageOfJson(JSON.parse(trimmed));
  } catch {
    return messageOfCutJson(trimmed);
  }
}

export function describeError(text: string): ErrorDisplay {
  const http = HTTP_PREFIX.exec(text);
  if (http === null) {
    // Failures of the connection or the stream: a prefix and a technical text, shown whole.
    return { status: null, message: text, raw: text, hasDetails: false };
  }
  const status = Number(http[1]);
  const body = http[2];
  const message = messageOfBody(body);
  if (message !== null) return { status, message, raw: text, hasDetails: true };
  const plain = body.trim();
  return { status, message: plain, raw: text, hasDetails: false };
}
