import type { ArrivedPieces, SessionState } from "../stores/useSessionStore";
import type { SpeedDot } from "../stores/types";

/** The session-store operations the engine records streams with. */
export type ResponseRecorder = Pick<
  SessionState,
  | "updateResponse"
  | "appendContent"
  | "appendReasoning"
  | "finalizeResponse"
  | "setResponseError"
  | "markStopped"
>;

/** What the batching records into: the same operations and the store's batch of pieces. */
export type PieceStore = ResponseRecorder & Pick<SessionState, "appendPieces">;

/**
 * Records the pieces that arrive together as one store change. The host hands the page its
 * events in deliveries of many at once (one script call, or one read of the event stream), and
 * eight fast streams would otherwise cost a store change, and a notification of every view, per
 * piece. Pieces wait until the running task is over (a microtask), then go in together, each
 * answer's text and dots in the order they came. Every other operation first records what waits,
 * so it always lands after the pieces that came before it.
 */
export function batchPieces(store: () => PieceStore): ResponseRecorder {
  const waiting = new Map<string, ArrivedPieces>();
  // The answer the latest piece went to: a delivery brings each stream's pieces together, so
  // the next piece most often goes there too.
  let latest: ArrivedPieces | null = null;
  // Dots collected for the waiting answers, owned here until the flush hands them over.
  const ownDots = new Set<readonly SpeedDot[]>();
  let isFlushQueued = false;

  function flush(): void {
    isFlushQueued = false;
    if (waiting.size === 0) return;
    const batch = [...waiting.values()];
    waiting.clear();
    latest = null;
    ownDots.clear();
    store().appendPieces(batch);
  }

  function add(
    isAnswer: boolean,
    sessionId: string,
    roundId: string,
    llmId: string,
    text: string,
    newDots: readonly SpeedDot[],
    currentTps: number,
    totalTokens: number,
  ): void {
    let pieces = latest;
    if (
      pieces === null ||
      pieces.llmId !== llmId ||
      pieces.roundId !== roundId ||
      pieces.sessionId !== sessionId
    ) {
      const key = `${sessionId}\n${roundId}\n${llmId}`;
      pieces = waiting.get(key) ?? null;
      if (pieces === null) {
        pieces = { sessionId, roundId, llmId, content: "", newDots: [], currentTps, totalTokens };
        waiting.set(key, pieces);
      }
      latest = pieces;
    }
    if (isAnswer) pieces.content += text;
    else pieces.reasoning = (pieces.reasoning ?? "") + text;
    if (newDots.length > 0) {
      // Appended in place once the array is this batch's own, not copied for every piece.
      if (!ownDots.has(pieces.newDots)) {
        pieces.newDots = [...pieces.newDots];
        ownDots.add(pieces.newDots);
      }
      (pieces.newDots as SpeedDot[]).push(...newDots);
    }
    pieces.currentTps = currentTps;
    pieces.totalTokens = totalTokens;
    if (!isFlushQueued) {
      isFlushQueued = true;
      queueMicrotask(flush);
    }
  }

  // Named parameters, not a rest array spread again: these run for every piece.
  return {
    appendContent: (sessionId, roundId, llmId, text, newDots, currentTps, totalTokens) =>
      add(true, sessionId, roundId, llmId, text, newDots, currentTps, totalTokens),
    appendReasoning: (sessionId, roundId, llmId, text, newDots, currentTps, totalTokens) =>
      add(false, sessionId, roundId, llmId, text, newDots, currentTps, totalTokens),
    updateResponse(...args) {
      flush();
      store().updateResponse(...args);
    },
    finalizeResponse(...args) {
      flush();
      store().finalizeResponse(...args);
    },
    setResponseError(...args) {
      flush();
      store().setResponseError(...args);
    },
    markStopped(...args) {
      flush();
      store().markStopped(...args);
    },
  };
}
