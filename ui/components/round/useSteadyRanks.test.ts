import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { ModelResponse } from "../../stores/types";
import { response } from "../testing/resetStores";
import type { RankKey } from "./rankResponses";
import { RANK_HOLD_MS, useSteadyRanks } from "./useSteadyRanks";

const streaming = (a: number, b: number) => [
  response("a", { status: "streaming", currentTps: a }),
  response("b", { status: "streaming", currentTps: b }),
];

/** The ranks of a and b after a first ranking of `first` at time 0, then `next` at `at` ms. */
function ranksAfter(first: ModelResponse[], next: ModelResponse[], at: number, key?: RankKey) {
  let now = 0;
  const { result, rerender } = renderHook(
    ({ responses, rankKey }) => useSteadyRanks(responses, rankKey, () => now),
    { initialProps: { responses: first, rankKey: "overall" as RankKey } },
  );
  now = at;
  rerender({ responses: next, rankKey: key ?? "overall" });
  return ["a", "b"].map((id) => result.current.get(id)?.rank);
}

describe("useSteadyRanks", () => {
  it.each([
    ["a faster stream passes another: held", streaming(50, 40), streaming(40, 50), 100, [1, 2]],
    ["after the hold it moves", streaming(50, 40), streaming(40, 50), RANK_HOLD_MS, [2, 1]],
    [
      "an answer that ends is ranked at once",
      streaming(50, 40),
      [
        response("a", { status: "streaming", currentTps: 40 }),
        response("b", { status: "done", avgTps: 50 }),
      ],
      100,
      [2, 1],
    ],
    [
      "a round at rest is ranked at once",
      [
        response("a", { status: "done", avgTps: 50 }),
        response("b", { status: "done", avgTps: 40 }),
      ],
      [
        response("a", { status: "done", avgTps: 40 }),
        response("b", { status: "done", avgTps: 50 }),
      ],
      0,
      [2, 1],
    ],
  ])("%s", (_, first, next, at, expected) => {
    expect(ranksAfter(first, next, at)).toEqual(expected);
  });

  it("ranks again at once for another key", () => {
    const first = [
      response("a", { status: "streaming", currentTps: 50, ttft: 900 }),
      response("b", { status: "streaming", currentTps: 40, ttft: 300 }),
    ];
    expect(ranksAfter(first, first, 10, "ttft")).toEqual([2, 1]);
  });
});
