import { beforeEach, describe, expect, it } from "vitest";
import { freshStores, resetPageGlobals } from "../stores/testing/freshStores";
import type { ModelResponse, SpeedDot } from "../stores/types";
import { batchPieces } from "./pieceBatch";

type Stores = Awaited<ReturnType<typeof freshStores>>;
let stores: Stores;
const state = () => stores.useSessionStore.getState();
const fast: SpeedDot = { color: "#0f0" };
const slow: SpeedDot = { color: "#f00" };

beforeEach(async () => {
  resetPageGlobals();
  stores = await freshStores();
});

function roundOf(ids: string[]) {
  const sessionId = state().createSession();
  const roundId = state().addRound(sessionId, "q", ids);
  const response = (llmId: string): ModelResponse =>
    state()
      .sessions.find((s) => s.id === sessionId)!
      .rounds.find((r) => r.id === roundId)!
      .responses.find((r) => r.llmId === llmId)!;
  return { sessionId, roundId, response };
}

/** Counts the session store's changes from now on. */
function countChanges(): () => number {
  let changes = 0;
  stores.useSessionStore.subscribe(() => changes++);
  return () => changes;
}

describe("pieces that arrive together", () => {
  it("go into the store as one change, each answer's text and dots in arrival order", async () => {
    const { sessionId, roundId, response } = roundOf(["a", "b"]);
    const recorder = batchPieces(() => state());
    const changes = countChanges();

    recorder.appendReasoning(sessionId, roundId, "a", "想", [slow], 4, 1);
    recorder.appendContent(sessionId, roundId, "b", "B1 ", [], 0, 1);
    recorder.appendContent(sessionId, roundId, "a", "A1 ", [fast], 12, 2);
    recorder.appendContent(sessionId, roundId, "b", "B2", [slow, fast], 30, 3);
    recorder.appendContent(sessionId, roundId, "a", "A2", [], 15, 4);
    // Nothing is recorded while the task that brought the pieces runs.
    expect(changes()).toBe(0);
    expect(response("a").content).toBe("");

    await Promise.resolve();
    expect(changes()).toBe(1);
    expect(response("a")).toMatchObject({
      content: "A1 A2",
      reasoning: "想",
      status: "streaming",
      speedDots: [slow, fast],
      currentTps: 15,
      totalTokens: 4,
    });
    expect(response("b")).toMatchObject({
      content: "B1 B2",
      speedDots: [slow, fast],
      currentTps: 30,
      totalTokens: 3,
    });
    // An answer that had no reasoning piece keeps none.
    expect(response("b").reasoning).toBeUndefined();

    recorder.appendContent(sessionId, roundId, "a", " A3", [], 16, 5);
    await Promise.resolve();
    expect(changes()).toBe(2);
    expect(response("a").content).toBe("A1 A2 A3");
  });

  // Every other operation lands after the pieces that came before it in the same task.
  it.each([
    [
      "an end",
      (r: ReturnType<typeof batchPieces>, s: string, round: string) =>
        r.finalizeResponse(s, round, "a", 900, 3),
      { content: "A1", status: "done", totalTime: 900 },
    ],
    [
      "a failure",
      (r: ReturnType<typeof batchPieces>, s: string, round: string) =>
        r.setResponseError(s, round, "a", "服务商错误: boom"),
      { content: "A1", status: "error", error: "服务商错误: boom" },
    ],
    [
      "a figure",
      (r: ReturnType<typeof batchPieces>, s: string, round: string) =>
        r.updateResponse(s, round, "a", { decodeTps: 42 }),
      { content: "A1", status: "streaming", decodeTps: 42 },
    ],
  ])("%s after pieces of the same task finds their text recorded", async (_, operation, want) => {
    const { sessionId, roundId, response } = roundOf(["a"]);
    const recorder = batchPieces(() => state());
    recorder.appendContent(sessionId, roundId, "a", "A1", [], 10, 1);
    operation(recorder, sessionId, roundId);
    expect(response("a")).toMatchObject(want);
    await Promise.resolve();
    expect(response("a")).toMatchObject(want);
  });
});
