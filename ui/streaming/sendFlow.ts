import { shuffled } from "../stores/blindRounds";
import { useConfigStore } from "../stores/useConfigStore";
import { useSessionStore } from "../stores/useSessionStore";
import { buildConversation, buildHistory } from "./conversation";
import type { StreamEngine } from "./streamEngine";

export interface SendFlowOptions {
  engine: StreamEngine;
  /** The window's running round (view state). */
  getStreamingRoundId: () => string | null;
  setStreamingRoundId: (roundId: string | null) => void;
}

export interface SendFlow {
  /** Sends one (already trimmed) message to every enabled model; completes when all are over. */
  sendMessage(text: string): Promise<void>;
  /** Stops the running round at once; its responses keep what they received. */
  stopStreaming(): void;
}

export function createSendFlow({
  engine,
  getStreamingRoundId,
  setStreamingRoundId,
}: SendFlowOptions): SendFlow {
  // The round this flow last started and has not seen end or stop. It tells a finished round
  // apart from a newer one even before the view's state has caught up with the setter.
  let runningRoundId: string | null = null;

  function setRunning(roundId: string | null): void {
    runningRoundId = roundId;
    setStreamingRoundId(roundId);
  }

  async function sendMessage(text: string): Promise<void> {
    const { configs, settings } = useConfigStore.getState();
    const enabled = configs.filter((c) => c.enabled);
    if (enabled.length === 0) return;
    const sessionState = useSessionStore.getState();
    // The composer has let go of the text: with no session to hold it, a new one does.
    const current = sessionState.currentSessionId;
    const sessionId =
      current !== null && sessionState.sessions.some((s) => s.id === current)
        ? current
        : sessionState.createSession();

    const modelIds = enabled.map((c) => c.id);
    // Requests still go out in the list's order; only the letters follow the drawn order.
    const blindOrder = settings.isBlindMode === true ? shuffled(modelIds) : undefined;
    const roundId = useSessionStore.getState().addRound(sessionId, text, modelIds, blindOrder);
    setRunning(roundId);

    const session = useSessionStore.getState().sessions.find((s) => s.id === sessionId);
    const history = buildHistory(session?.rounds.filter((r) => r.id !== roundId) ?? []);
    const streams = enabled.map((config) =>
      engine.stream({
        config,
        messages: buildConversation(config, settings, history, text),
        sessionId,
        roundId,
      }),
    );
    await Promise.allSettled(streams);
    // A stop, or a newer round started after a stop, has already moved the record on.
    if (runningRoundId === roundId) setRunning(null);
  }

  function stopStreaming(): void {
    const roundId = getStreamingRoundId() ?? runningRoundId;
    if (roundId === null) return;
    engine.cancelAll(roundId);
    setRunning(null);
  }

  return { sendMessage, stopStreaming };
}
