import { newResponse } from "../stores/sessionRecords";
import type { ModelResponse } from "../stores/types";
import { streamKey } from "./chunkEvent";
import type { ResponseRecorder } from "./streamEngine";

/**
 * A recorder that keeps the responses of a run's repetitions in memory, outside the session
 * store: the engine and the parser record them exactly as they record a card, but nothing enters
 * the conversation and no streamed piece costs a write of the history.
 */
export interface ScratchRecorder extends ResponseRecorder {
  /** The response recorded for a stream, if any. */
  response(roundId: string, llmId: string): ModelResponse | undefined;
  /** Forgets every response of a repetition. */
  clear(roundId: string): void;
}

export function createScratchRecorder(): ScratchRecorder {
  const responses = new Map<string, ModelResponse>();

  function change(roundId: string, llmId: string, apply: (r: ModelResponse) => ModelResponse) {
    const key = streamKey(roundId, llmId);
    responses.set(key, apply(responses.get(key) ?? newResponse(llmId)));
  }

  return {
    updateResponse(_sessionId, roundId, llmId, fields) {
      change(roundId, llmId, (r) => ({ ...r, ...fields }));
    },
    appendContent(_sessionId, roundId, llmId, text, _dots, currentTps, totalTokens) {
      change(roundId, llmId, (r) => ({
        ...r,
        content: r.content + text,
        status: "streaming",
        currentTps,
        totalTokens,
      }));
    },
    appendReasoning(_sessionId, roundId, llmId, text, _dots, currentTps, totalTokens) {
      change(roundId, llmId, (r) => ({
        ...r,
        reasoning: (r.reasoning ?? "") + text,
        status: "streaming",
        currentTps,
        totalTokens,
      }));
    },
    finalizeResponse(_sessionId, roundId, llmId, totalTime, avgTps, figures) {
      change(roundId, llmId, (r) => ({ ...r, ...figures, status: "done", totalTime, avgTps }));
    },
    setResponseError(_sessionId, roundId, llmId, error) {
      change(roundId, llmId, (r) => ({ ...r, status: "error", error }));
    },
    markStopped(_sessionId, roundId, llmId) {
      change(roundId, llmId, (r) => ({ ...r, stopped: true }));
    },
    response(roundId, llmId) {
      return responses.get(streamKey(roundId, llmId));
    },
    clear(roundId) {
      for (const key of [...responses.keys()]) {
        if (key.startsWith(roundId)) responses.delete(key);
      }
    },
  };
}
