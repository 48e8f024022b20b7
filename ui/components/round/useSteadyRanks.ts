import { useRef } from "react";
import type { ModelResponse } from "../../stores/types";
import { type RankedResponse, type RankKey, rankResponses } from "./rankResponses";

/** How long a provisional ranking holds while the answers run. */
export const RANK_HOLD_MS = 500;

interface Held {
  ranks: ReadonlyMap<string, RankedResponse>;
  at: number;
  /** The answers' states and the key it was ranked for: a change ranks again at once. */
  basis: string;
}

/**
 * The ranks of a round's answers by `rankKey`, for the cards to place themselves by. While
 * answers run, their current speeds change with every piece and would move cards around on most
 * frames (each move lays out and paints the cards it passes); the ranking then changes at most
 * every RANK_HOLD_MS. An answer that starts, ends or fails, a new key, or a round at rest is ranked
 * at once.
 */
export function useSteadyRanks(
  responses: readonly ModelResponse[],
  rankKey: RankKey,
  now: () => number = () => performance.now(),
): ReadonlyMap<string, RankedResponse> {
  const held = useRef<Held | null>(null);
  const basis = `${rankKey}:${responses.map((r) => `${r.llmId}=${r.status}`).join(",")}`;
  const isRunning = responses.some((r) => r.status === "pending" || r.status === "streaming");
  const current = held.current;
  const time = now();
  if (
    current === null ||
    !isRunning ||
    current.basis !== basis ||
    time - current.at >= RANK_HOLD_MS
  ) {
    const ranks = new Map(rankResponses(responses, rankKey).map((e) => [e.response.llmId, e]));
    held.current = { ranks, at: time, basis };
    return ranks;
  }
  return current.ranks;
}
