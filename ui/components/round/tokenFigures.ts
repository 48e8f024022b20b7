import type { ModelResponse } from "../../stores/types";

/** Whether the provider's own output count came, so speeds and counts are exact. */
export function hasExactCount(response: ModelResponse): boolean {
  return typeof response.outputTokens === "number";
}

/** The output token count as shown: the provider's count, else the estimate marked "≈". */
export function tokenCountText(response: ModelResponse): string {
  return hasExactCount(response)
    ? String(response.outputTokens)
    : `≈${String(response.totalTokens)}`;
}

/** Whether the card should show a separate time to the first answer text. */
export function hasSeparateAnswerTtft(response: ModelResponse): boolean {
  return (
    typeof response.answerTtft === "number" &&
    response.answerTtft > 0 &&
    response.answerTtft !== response.ttft
  );
}
