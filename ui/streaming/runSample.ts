import type { ModelResponse, RunSample } from "../stores/types";

/** Error text of a repetition whose answer ended without any text: it measured nothing. */
export const NO_TEXT_ERROR = "没有收到回答";

/**
 * One repetition's figures of one model, taken from the response the engine recorded: the very
 * figures its card would show. A response that never ended, or ended without text, counts as an
 * error. `inputEstimate` is the estimated size of what was sent, for when the provider gave no
 * input count.
 */
export function sampleFromResponse(
  response: ModelResponse | undefined,
  llmId: string,
  repetition: number,
  startedAt: number,
  inputEstimate = 0,
): RunSample {
  const isDone = response?.status === "done" && response.ttft > 0;
  const sample: RunSample = {
    repetition,
    llmId,
    startedAt,
    status: isDone ? "done" : "error",
    ttft: response?.ttft ?? 0,
    avgTps: response?.avgTps ?? 0,
    totalTime: response?.totalTime ?? 0,
    outputTokens: response?.outputTokens ?? response?.totalTokens ?? 0,
    isEstimated: response?.outputTokens === undefined,
  };
  if (response?.answerTtft !== undefined) sample.answerTtft = response.answerTtft;
  if (response?.decodeTps !== undefined) sample.decodeTps = response.decodeTps;
  if (!isDone) sample.error = response?.error ?? NO_TEXT_ERROR;
  const promptTokens = response?.promptTokens;
  sample.inputTokens = promptTokens ?? inputEstimate;
  sample.isInputEstimated = promptTokens === undefined;
  return sample;
}
