import { describe, expect, it } from "vitest";
import { ENVELOPE_BYTES, fitBatch, jsonBytes } from "./batchFit";
import type { HistoryOp } from "./historyOps";

// Cutting a batch written as the page goes to the bytes the browser still lets outlive it.

const address = { sessionId: "s", roundId: "r", llmId: "a" };
const text = (at: number, content: string, reasoning?: string): HistoryOp => ({
  op: "appendText",
  ...address,
  at: { content: at, reasoning: 0 },
  content,
  ...(reasoning === undefined ? {} : { reasoning }),
  dotRuns: [["#4ade80", 3]],
  currentTps: 30,
  totalTokens: 99,
});
const stopped: HistoryOp = { op: "markStopped", ...address };
const round: HistoryOp = {
  op: "addRound",
  sessionId: "s",
  round: { id: "r2", userMessage: "问".repeat(2000), timestamp: 1, responses: [] },
  updatedAt: 1,
};

/** What the host ends with after `batches`, applied in order, for answer "a". */
function stored(batches: HistoryOp[][]): { content: string; reasoning: string } {
  const result = { content: "", reasoning: "" };
  for (const op of batches.flat()) {
    if (op.op !== "appendText") continue;
    for (const field of ["content", "reasoning"] as const) {
      const piece = op[field];
      if (piece === undefined) continue;
      expect(op.at[field]).toBeLessThanOrEqual(result[field].length);
      result[field] += piece.slice(result[field].length - op.at[field]);
    }
  }
  return result;
}

describe("fitBatch", () => {
  it.each([
    ["fits whole", [text(0, "短"), stopped], 10_000, 2, 0],
    ["cuts the text, the rest follows", [text(0, "长".repeat(3000)), stopped], 2_000, 1, 2],
    ["stops before a change that does not fit", [text(0, "短"), round, stopped], 2_000, 1, 2],
    ["sends nothing when not even a piece fits", [text(0, "长".repeat(100))], 300, 0, 1],
  ])("%s", (_name, ops, room, sentCount, restCount) => {
    const { fits, rest } = fitBatch(ops, room);
    expect(fits).toHaveLength(sentCount);
    expect(rest).toHaveLength(restCount);
    if (fits.length > 0) expect(jsonBytes(fits) + ENVELOPE_BYTES).toBeLessThanOrEqual(room);
    // What was sent and then the rest make the whole, with no text twice or out of order.
    expect(stored([fits, rest])).toEqual(stored([ops]));
    expect([...fits, ...rest].filter((op) => op.op !== "appendText")).toEqual(
      ops.filter((op) => op.op !== "appendText"),
    );
  });

  it("takes reasoning before the answer and never cuts a surrogate pair in two", () => {
    const ops = [text(5, "😀".repeat(400), "想".repeat(100))];
    for (const room of [900, 901, 1000, 1003, 1500]) {
      const { fits, rest } = fitBatch(ops, room);
      const head = fits[0];
      expect(head.op).toBe("appendText");
      if (head.op !== "appendText") continue;
      expect(head.reasoning).toBe("想".repeat(100));
      const cut = head.content ?? "";
      expect(cut.length % 2).toBe(0);
      expect(rest[0]).toMatchObject({ at: { content: 5 + cut.length, reasoning: 100 } });
      // Dots go with the rest; the piece sent carries the live figures.
      expect(head).not.toHaveProperty("dotRuns");
      expect(head).toMatchObject({ currentTps: 30, totalTokens: 99 });
    }
  });
});
