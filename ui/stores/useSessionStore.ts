import type { StoreKey } from "../bridge/boot";
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { castVote } from "./blindRounds";
import { newId } from "./ids";
import { createStorePersistence } from "./persistence/storageAdapter";
import {
  currentStorageWarnings,
  onStorageWarnings,
  type StorageWarnings,
} from "./persistence/storageStatus";
import {
  findResponse,
  NEW_SESSION_TITLE,
  newResponse,
  settleInterrupted,
  titleFromMessage,
  updateResponseIn,
  updateRoundIn,
  updateSession,
  withChoice,
  withFreshResponse,
} from "./sessionRecords";
import {
  addRunIn,
  addRunSamplesIn,
  deleteRunIn,
  setRunStatusIn,
  settleInterruptedRuns,
} from "./runRecords";
import { shareStoredDots } from "./sharedDots";
import type {
  BenchRun,
  ModelResponsePatch,
  Round,
  RunSample,
  RunStatus,
  RunText,
  Session,
  SpeedDot,
  VoteChoice,
} from "./types";

export const SESSIONS_KEY = "velmora-sessions";

/** What the store writes: exactly these two fields, in this order. */
export interface PersistedSessions {
  sessions: Session[];
  currentSessionId: string | null;
}

/** One answer's share of pieces that arrived together (see appendPieces). */
export interface ArrivedPieces {
  sessionId: string;
  roundId: string;
  llmId: string;
  content: string;
  /** Absent when no reasoning piece came: an answer without reasoning keeps none. */
  reasoning?: string;
  newDots: readonly SpeedDot[];
  currentTps: number;
  totalTokens: number;
}

export interface SessionState extends PersistedSessions {
  /**
   * Per store, shown by the views while its writes fail (in memory everything stands); never
   * persisted.
   */
  storageWarnings: StorageWarnings;

  createSession(): string;
  deleteSession(sessionId: string): void;
  renameSession(sessionId: string, title: string): void;
  setCurrentSession(sessionId: string): void;
  /**
   * Adds a round with one waiting answer per model, in the order the models are asked. A blind
   * round also gets `blindOrder`: the same ids in the order of their letters.
   */
  addRound(
    sessionId: string,
    userMessage: string,
    modelIds: readonly string[],
    blindOrder?: readonly string[],
  ): string;
  /** Shows the names of a blind round. */
  revealRound(sessionId: string, roundId: string): void;
  /** Records (or changes) the round's one vote; the names are shown from then on. */
  voteRound(sessionId: string, roundId: string, choice: VoteChoice): void;
  updateResponse(
    sessionId: string,
    roundId: string,
    llmId: string,
    fields: ModelResponsePatch,
  ): void;
  appendContent(
    sessionId: string,
    roundId: string,
    llmId: string,
    text: string,
    newDots: readonly SpeedDot[],
    currentTps: number,
    totalTokens: number,
  ): void;
  /** Like `appendContent`, for reasoning text: it goes to `reasoning`, never to `content`. */
  appendReasoning(
    sessionId: string,
    roundId: string,
    llmId: string,
    text: string,
    newDots: readonly SpeedDot[],
    currentTps: number,
    totalTokens: number,
  ): void;
  /**
   * The pieces that arrived together (one delivery of host events), for any number of answers,
   * recorded as one change: each answer's text and reasoning appended, its dots in arrival order,
   * its live figures the newest ones.
   */
  appendPieces(batch: readonly ArrivedPieces[]): void;
  finalizeResponse(
    sessionId: string,
    roundId: string,
    llmId: string,
    totalTime: number,
    avgTps: number,
    figures?: ModelResponsePatch,
  ): void;
  setResponseError(sessionId: string, roundId: string, llmId: string, error: string): void;
  /** Marks a closed response as stopped (by the user) rather than finished or failed. */
  markStopped(sessionId: string, roundId: string, llmId: string): void;
  /** Chooses the answer that carries the conversation on; null goes back to the default. */
  chooseResponse(sessionId: string, roundId: string, llmId: string | null): void;
  /** Replaces a response by a new, pending one for a retry; the old one is not kept. */
  resetResponse(sessionId: string, roundId: string, llmId: string): void;
  /** Adds a run to the session's runs, after the earlier ones. */
  addRun(sessionId: string, run: BenchRun): void;
  /** Records one finished repetition; the first one also brings the answer texts. */
  addRunSamples(
    sessionId: string,
    runId: string,
    samples: readonly RunSample[],
    texts?: readonly RunText[],
  ): void;
  setRunStatus(sessionId: string, runId: string, status: RunStatus): void;
  deleteRun(sessionId: string, runId: string): void;
  /** Hides the warning of one store until its writes fail again after a success. */
  dismissStorageWarning(key: StoreKey): void;
}

const persistence = createStorePersistence<PersistedSessions>({ key: SESSIONS_KEY });

/**
 * Keeps only the persisted fields of a stored state; anything else in it is ignored. Answers
 * recorded mid-stream are closed: no stream of theirs runs in this page.
 */
function mergeStored(stored: unknown, current: SessionState): SessionState {
  if (stored === null || typeof stored !== "object") return current;
  const { sessions, currentSessionId } = stored as Partial<PersistedSessions>;
  if (Array.isArray(sessions)) shareStoredDots(sessions);
  return {
    ...current,
    ...(Array.isArray(sessions)
      ? { sessions: settleInterruptedRuns(settleInterrupted(sessions)) }
      : {}),
    ...(typeof currentSessionId === "string" || currentSessionId === null
      ? { currentSessionId }
      : {}),
  };
}

export const useSessionStore = create<SessionState>()(
  persist(
    (set, get) => ({
      sessions: [],
      currentSessionId: null,
      storageWarnings: currentStorageWarnings(),

      createSession() {
        const now = Date.now();
        const session: Session = {
          id: newId(),
          title: NEW_SESSION_TITLE,
          createdAt: now,
          updatedAt: now,
          rounds: [],
        };
        set({ sessions: [session, ...get().sessions], currentSessionId: session.id });
        return session.id;
      },

      deleteSession(sessionId) {
        const { sessions, currentSessionId } = get();
        const remaining = sessions.filter((s) => s.id !== sessionId);
        const nextSessions = remaining.length === sessions.length ? sessions : remaining;
        const nextCurrent =
          currentSessionId === sessionId ? (remaining[0]?.id ?? null) : currentSessionId;
        set({ sessions: nextSessions, currentSessionId: nextCurrent });
      },

      renameSession(sessionId, title) {
        set({ sessions: updateSession(get().sessions, sessionId, (s) => ({ ...s, title })) });
      },

      setCurrentSession(sessionId) {
        set({ currentSessionId: sessionId });
      },

      addRound(sessionId, userMessage, modelIds, blindOrder) {
        const now = Date.now();
        const round: Round = {
          id: newId(),
          userMessage,
          timestamp: now,
          responses: modelIds.map(newResponse),
          ...(blindOrder === undefined ? {} : { blindOrder: blindOrder.slice() }),
        };
        set({
          sessions: updateSession(get().sessions, sessionId, (session) => ({
            ...session,
            ...(session.rounds.length === 0 ? { title: titleFromMessage(userMessage) } : {}),
            updatedAt: now,
            rounds: [...session.rounds, round],
          })),
        });
        return round.id;
      },

      revealRound(sessionId, roundId) {
        set({
          sessions: updateRoundIn(get().sessions, sessionId, roundId, (round) =>
            round.isRevealed === true ? round : { ...round, isRevealed: true },
          ),
        });
      },

      voteRound(sessionId, roundId, choice) {
        set({
          sessions: updateRoundIn(get().sessions, sessionId, roundId, (round) => ({
            ...round,
            vote: castVote(round, choice, Date.now()),
            isRevealed: true,
          })),
        });
      },

      updateResponse(sessionId, roundId, llmId, fields) {
        persistence.coalesced(() =>
          set({
            sessions: updateResponseIn(get().sessions, sessionId, roundId, llmId, (r) => ({
              ...r,
              ...fields,
            })),
          }),
        );
      },

      appendContent(sessionId, roundId, llmId, text, newDots, currentTps, totalTokens) {
        persistence.coalesced(() =>
          set({
            sessions: updateResponseIn(get().sessions, sessionId, roundId, llmId, (r) => ({
              ...r,
              content: r.content + text,
              status: "streaming",
              currentTps,
              totalTokens,
              speedDots: newDots.length === 0 ? r.speedDots : [...r.speedDots, ...newDots],
            })),
          }),
        );
      },

      appendReasoning(sessionId, roundId, llmId, text, newDots, currentTps, totalTokens) {
        persistence.coalesced(() =>
          set({
            sessions: updateResponseIn(get().sessions, sessionId, roundId, llmId, (r) => ({
              ...r,
              reasoning: (r.reasoning ?? "") + text,
              status: "streaming",
              currentTps,
              totalTokens,
              speedDots: newDots.length === 0 ? r.speedDots : [...r.speedDots, ...newDots],
            })),
          }),
        );
      },

      appendPieces(batch) {
        persistence.coalesced(() => {
          let sessions = get().sessions;
          for (const pieces of batch) {
            const { sessionId, roundId, llmId, content, reasoning, newDots } = pieces;
            sessions = updateResponseIn(sessions, sessionId, roundId, llmId, (r) => ({
              ...r,
              content: r.content + content,
              ...(reasoning === undefined ? {} : { reasoning: (r.reasoning ?? "") + reasoning }),
              status: "streaming",
              currentTps: pieces.currentTps,
              totalTokens: pieces.totalTokens,
              speedDots: newDots.length === 0 ? r.speedDots : [...r.speedDots, ...newDots],
            }));
          }
          set({ sessions });
        });
      },

      finalizeResponse(sessionId, roundId, llmId, totalTime, avgTps, figures) {
        const sessions = get().sessions;
        if (findResponse(sessions, sessionId, roundId, llmId) === undefined) return;
        set({
          sessions: updateResponseIn(sessions, sessionId, roundId, llmId, (r) => ({
            ...r,
            ...figures,
            status: "done",
            totalTime,
            avgTps,
          })),
        });
      },

      setResponseError(sessionId, roundId, llmId, error) {
        set({
          sessions: updateResponseIn(get().sessions, sessionId, roundId, llmId, (r) => ({
            ...r,
            status: "error",
            error,
          })),
        });
      },

      markStopped(sessionId, roundId, llmId) {
        set({
          sessions: updateResponseIn(get().sessions, sessionId, roundId, llmId, (r) =>
            r.stopped === true ? r : { ...r, stopped: true },
          ),
        });
      },

      chooseResponse(sessionId, roundId, llmId) {
        set({
          sessions: updateRoundIn(get().sessions, sessionId, roundId, (round) =>
            withChoice(round, llmId),
          ),
        });
      },

      resetResponse(sessionId, roundId, llmId) {
        set({
          sessions: updateRoundIn(get().sessions, sessionId, roundId, (round) =>
            withFreshResponse(round, llmId),
          ),
        });
      },

      addRun(sessionId, run) {
        set({ sessions: addRunIn(get().sessions, sessionId, run) });
      },

      addRunSamples(sessionId, runId, samples, texts) {
        set({ sessions: addRunSamplesIn(get().sessions, sessionId, runId, samples, texts) });
      },

      setRunStatus(sessionId, runId, status) {
        set({ sessions: setRunStatusIn(get().sessions, sessionId, runId, status) });
      },

      deleteRun(sessionId, runId) {
        set({ sessions: deleteRunIn(get().sessions, sessionId, runId) });
      },

      dismissStorageWarning(key) {
        const warnings = { ...get().storageWarnings };
        delete warnings[key];
        persistence.unpersisted(() => set({ storageWarnings: warnings }));
      },
    }),
    {
      name: SESSIONS_KEY,
      storage: persistence.storage,
      partialize: (state): PersistedSessions => ({
        sessions: state.sessions,
        currentSessionId: state.currentSessionId,
      }),
      version: 0,
      merge: mergeStored,
    },
  ),
);

/**
 * Runs `operation` on the session store and writes its changes once, at its end: a stop that
 * closes eight answers costs one write of the history, not eight.
 */
export function inOneSessionWrite<T>(operation: () => T): T {
  return persistence.together(operation);
}

onStorageWarnings((warnings) =>
  persistence.unpersisted(() => useSessionStore.setState({ storageWarnings: warnings })),
);
