import type { ModelResponse } from "../../stores/types";

/** What the cards of a round are ordered by; "overall" is the original speed rule. */
export type RankKey = "overall" | "ttft" | "decode" | "total";

export const RANK_KEYS: ReadonlyArray<{ key: RankKey; label: string }> = [
  { key: "overall", label: "综合" },
  { key: "ttft", label: "首token" },
  { key: "decode", label: "解码速度" },
  { key: "total", label: "总耗时" },
];

export interface RankedResponse {
  response: ModelResponse;
  rank: number;
  /** Ranked on figures so far: the answer is still running, so its place may change. */
  isProvisional: boolean;
  /** A failed answer keeps a place but never a medal. */
  hasMedal: boolean;
}

const isRunning = (r: ModelResponse) => r.status === "pending" || r.status === "streaming";

/**
 * A sort key per response, lower first, and whether that key is final. Each ranks a running
 * answer on what it has shown so far.
 */
function sortKey(response: ModelResponse, key: RankKey): { value: number; isFinal: boolean } {
  const isDone = response.status === "done";
  switch (key) {
    case "overall":
      // A finished answer ranks by its average speed, any other by its current speed.
      return { value: -(isDone ? response.avgTps : response.currentTps), isFinal: isDone };
    case "ttft":
      // The time to first token is final once it is known; without one an answer goes last.
      return response.ttft > 0
        ? { value: response.ttft, isFinal: true }
        : { value: Number.POSITIVE_INFINITY, isFinal: !isRunning(response) };
    case "decode":
      return { value: -(response.decodeTps ?? 0), isFinal: isDone };
    case "total":
      // Every answer started together, so one still running will take longer than any that has
      // ended: running answers follow the finished ones, the furthest along first.
      return isDone && response.totalTime > 0
        ? { value: response.totalTime, isFinal: true }
        : { value: Number.MAX_SAFE_INTEGER - response.totalTokens, isFinal: false };
  }
}

/**
 * Best first by the chosen key; equal keys keep the order in which the models were asked, and
 * failed answers come last. Ranks from 1.
 */
export function rankResponses(
  responses: readonly ModelResponse[],
  key: RankKey = "overall",
): RankedResponse[] {
  return responses
    .map((response, order) => ({
      response,
      order,
      isError: response.status === "error",
      ...sortKey(response, key),
    }))
    .sort(
      (a, b) =>
        Number(a.isError) - Number(b.isError) ||
        (a.value === b.value ? 0 : a.value < b.value ? -1 : 1) ||
        a.order - b.order,
    )
    .map(({ response, isFinal, isError }, index) => ({
      response,
      rank: index + 1,
      isProvisional: !isError && !isFinal && isRunning(response),
      hasMedal: !isError,
    }));
}
