import type { ModelResponse } from "../../stores/types";

export interface RankedResponse {
  response: ModelResponse;
  rank: number;
}

/** A finished answer ranks by its average speed, any other by its current speed. */
function speedKey(response: ModelResponse): number {
  return response.status === "done" ? response.avgTps : response.currentTps;
}

/** Fastest first; equal speeds keep the order in which the models were asked. Ranks from 1. */
export function rankResponses(responses: readonly ModelResponse[]): RankedResponse[] {
  return responses
    .map((response, order) => ({ response, order, key: speedKey(response) }))
    .sort((a, b) => b.key - a.key || a.order - b.order)
    .map(({ response }, index) => ({ response, rank: index + 1 }));
}
