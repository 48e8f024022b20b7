import type { HistoryOp } from "./historyOps";

// A page that goes (a reload, a closed tab) can only be sure of a request the browser lets
// outlive it, and the browser allows such requests a fixed number of body bytes in all. A batch
// written at that moment is cut to fit: the longest run of its ops from the start, the last
// `appendText` of it shortened to the text that fits. What is sent is then the history as it
// was a moment earlier, never a batch the host would refuse: text only ever in the order it
// came (the host takes a piece only where the stored text ends, so newer text cannot go first),
// and never half of a surrogate pair. What does not fit waits for the next batch.

/** What the message around a batch's ops adds to its body (token, command name, braces). */
export const ENVELOPE_BYTES = 256;

const encoder = new TextEncoder();

/** UTF-8 length of a value as JSON, as the request body carries it. */
export function jsonBytes(value: unknown): number {
  return encoder.encode(JSON.stringify(value)).length;
}

type AppendText = Extract<HistoryOp, { op: "appendText" }>;

function isHighSurrogate(text: string, index: number): boolean {
  const code = text.charCodeAt(index);
  return code >= 0xd800 && code <= 0xdbff;
}

/** The piece's first `units` code units of text (reasoning first, as it streams), and the rest. */
function splitText(op: AppendText, units: number): { head: AppendText; tail: AppendText } {
  const reasoning = op.reasoning ?? "";
  const content = op.content ?? "";
  const reasoningCut = Math.min(units, reasoning.length);
  const contentCut = Math.max(0, units - reasoning.length);
  const { dotRuns, content: _content, reasoning: _reasoning, ...rest } = op;
  const head: AppendText = { ...rest, at: { ...op.at } };
  if (reasoningCut > 0) head.reasoning = reasoning.slice(0, reasoningCut);
  if (contentCut > 0) head.content = content.slice(0, contentCut);
  const tail: AppendText = {
    ...rest,
    at: { content: op.at.content + contentCut, reasoning: op.at.reasoning + reasoningCut },
  };
  if (reasoningCut < reasoning.length) tail.reasoning = reasoning.slice(reasoningCut);
  if (contentCut < content.length) tail.content = content.slice(contentCut);
  if (dotRuns !== undefined) tail.dotRuns = dotRuns;
  return { head, tail };
}

/** Whether cutting the piece's text after `units` code units splits a surrogate pair. */
function splitsPair(op: AppendText, units: number): boolean {
  const reasoning = op.reasoning ?? "";
  if (units <= reasoning.length) return units > 0 && isHighSurrogate(reasoning, units - 1);
  const at = units - reasoning.length;
  return isHighSurrogate(op.content ?? "", at - 1);
}

/** The longest head of the piece's text that fits in `room` bytes, or null when none does. */
function cutToFit(op: AppendText, room: number): { head: AppendText; tail: AppendText } | null {
  let low = 0; // fits (no text at all is not worth sending)
  let high = (op.reasoning?.length ?? 0) + (op.content?.length ?? 0);
  while (low < high) {
    const middle = Math.ceil((low + high) / 2);
    if (jsonBytes(splitText(op, middle).head) <= room) low = middle;
    else high = middle - 1;
  }
  if (low > 0 && splitsPair(op, low)) low -= 1;
  return low === 0 ? null : splitText(op, low);
}

/**
 * Splits `ops` into what fits in `room` bytes of request body (with the envelope) and the rest,
 * which keeps its order and follows on from what was sent.
 */
export function fitBatch(
  ops: readonly HistoryOp[],
  room: number,
): { fits: HistoryOp[]; rest: HistoryOp[] } {
  if (jsonBytes(ops) + ENVELOPE_BYTES <= room) return { fits: [...ops], rest: [] };
  const fits: HistoryOp[] = [];
  let used = ENVELOPE_BYTES + 2; // the list's brackets
  for (let i = 0; i < ops.length; i++) {
    const op = ops[i];
    const separator = fits.length > 0 ? 1 : 0;
    const size = jsonBytes(op) + separator;
    if (used + size <= room) {
      fits.push(op);
      used += size;
      continue;
    }
    const cut = op.op === "appendText" ? cutToFit(op, room - used - separator) : null;
    if (cut === null) return { fits, rest: ops.slice(i) };
    fits.push(cut.head);
    return { fits, rest: [cut.tail, ...ops.slice(i + 1)] };
  }
  return { fits, rest: [] };
}
