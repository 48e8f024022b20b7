import { shuffled } from "../stores/blindRounds";
import { useConfigStore } from "../stores/useConfigStore";
import type { Round } from "../stores/types";
import { useSessionStore } from "../stores/useSessionStore";
import { buildConversation, buildHistory } from "./conversation";
import type { StreamEngine } from "./streamEngine";
import { readUnloadedRounds, type ReadRounds } from "./unloadedRounds";

export interface SendFlowOptions {
  engine: StreamEngine;
  /** The window's running round (view state). */
  getStreamingRoundId: () => string | null;
  setStreamingRoundId: (roundId: string | null) => void;
  /** Reads stored rounds the page does not hold; by default from the host's history. */
  readRounds?: ReadRounds;
}

export interface SendFlow {
  /** Sends one (already trimmed) message to every enabled model; completes when all are over. */
  sendMessage(text: string): Promise<void>;
  /** Stops the running round at once; its responses keep what they received. */
  stopStreaming(): void;
  /** Stops one model's answer in a round; the other answers go on. */
  stopResponse(roundId: string, llmId: string): void;
  /**
   * Asks one model again for a round, with the history that round was sent with and the model's
   * settings as they are now; its answer replaces the old one. Completes when that stream is over.
   */
  retryResponse(roundId: string, llmId: string): Promise<void>;
}

export function createSendFlow({
  engine,
  getStreamingRoundId,
  setStreamingRoundId,
  readRounds,
}: SendFlowOptions): SendFlow {
  /**
   * Every round of the session before those given, as the models are to see them: rounds the
   * page does not hold are read first (and not kept). A failed read leaves them out.
   */
  function hasUnloaded(sessionId: string): boolean {
    return useSessionStore.getState().sessions.find((s) => s.id === sessionId)?.hasEarlier === true;
  }

  async function earlierRounds(
    sessionId: string,
    held: readonly Round[],
    added: ReadonlySet<string> = new Set(),
  ): Promise<Round[]> {
    const session = useSessionStore.getState().sessions.find((s) => s.id === sessionId);
    if (session === undefined || session.hasEarlier !== true) return held.slice();
    try {
      return [...(await readUnloadedRounds(session, readRounds, added)), ...held];
    } catch (reason) {
      console.error("Velmora: earlier rounds could not be read for the history:", reason);
      return held.slice();
    }
  }

  // The round this flow last started and has not seen end or stop. It tells a finished round
  // apart from a newer one even before the view's state has caught up with the setter.
  let runningRoundId: string | null = null;
  /** Streams not yet over, per round: a round runs until its sends and retries are all over. */
  const openStreams = new Map<string, number>();

  function setRunning(roundId: string | null): void {
    runningRoundId = roundId;
    setStreamingRoundId(roundId);
  }

  async function follow(roundId: string, streams: Promise<void>[]): Promise<void> {
    openStreams.set(roundId, (openStreams.get(roundId) ?? 0) + streams.length);
    await Promise.allSettled(
      streams.map((stream) =>
        stream.finally(() => {
          const left = (openStreams.get(roundId) ?? 1) - 1;
          if (left > 0) openStreams.set(roundId, left);
          else openStreams.delete(roundId);
        }),
      ),
    );
    // A stop, or a newer round started after a stop, has already moved the record on.
    if (runningRoundId === roundId && !openStreams.has(roundId)) setRunning(null);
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
    // Shown far back, the conversation first goes to its newest rounds: the round goes after
    // the real last one, with the rounds before it as its history.
    if (useSessionStore.getState().sessions.find((s) => s.id === sessionId)?.hasLater === true) {
      await useSessionStore.getState().loadNewestRounds(sessionId);
    }
    const roundId = useSessionStore.getState().addRound(sessionId, text, modelIds, blindOrder);
    setRunning(roundId);

    const session = useSessionStore.getState().sessions.find((s) => s.id === sessionId);
    const held = session?.rounds.filter((r) => r.id !== roundId) ?? [];
    const history = buildHistory(
      hasUnloaded(sessionId) ? await earlierRounds(sessionId, held, new Set([roundId])) : held,
    );
    const streams = enabled.map((config) =>
      engine.stream({
        config,
        messages: buildConversation(config, settings, history, text),
        sessionId,
        roundId,
      }),
    );
    await follow(roundId, streams);
  }

  function stopStreaming(): void {
    const roundId = getStreamingRoundId() ?? runningRoundId;
    if (roundId === null) return;
    engine.cancelAll(roundId);
    setRunning(null);
  }

  function stopResponse(roundId: string, llmId: string): void {
    engine.cancel(roundId, llmId);
  }

  async function retryResponse(roundId: string, llmId: string): Promise<void> {
    if (engine.isRunning(roundId, llmId)) return;
    const sessionState = useSessionStore.getState();
    const session = sessionState.sessions.find((s) => s.rounds.some((r) => r.id === roundId));
    if (session === undefined) return;
    const roundIndex = session.rounds.findIndex((r) => r.id === roundId);
    const round = session.rounds[roundIndex];
    if (!round.responses.some((r) => r.llmId === llmId)) return;
    const { configs, settings } = useConfigStore.getState();
    const config = configs.find((c) => c.id === llmId);
    if (config === undefined) return;

    // A retry belongs to its card: the composer stays free (and the view where it is). While its
    // round is still the running one, the round ends only when the retry has ended too.
    sessionState.resetResponse(session.id, roundId, llmId);
    const held = session.rounds.slice(0, roundIndex);
    const history = buildHistory(
      hasUnloaded(session.id) ? await earlierRounds(session.id, held) : held,
    );
    const stream = engine.stream({
      config,
      messages: buildConversation(config, settings, history, round.userMessage),
      sessionId: session.id,
      roundId,
    });
    await follow(roundId, [stream]);
  }

  return { sendMessage, stopStreaming, stopResponse, retryResponse };
}
