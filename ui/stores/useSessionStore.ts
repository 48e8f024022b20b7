import type { StoreKey } from "../bridge/boot";
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { castVote } from "./blindRounds";
import { newId } from "./ids";
import { createStorePersistence } from "./persistence/storageAdapter";
import {
  currentStorageWarnings,
  hostWriteWarning,
  onStorageWarnings,
  reportWriteFailure,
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
import { getBoot } from "../bridge/boot";
import { hasBridge } from "../bridge/hasBridge";
import { SESSIONS_WARNING_KEY } from "./history/warningKey";
import { historyCommands } from "./history/historyCommands";
import type { RecordedOp, WireResponsePatch } from "./history/historyOps";
import { createHostHistoryWriter } from "./history/hostHistory";
import { takeHistoryStart } from "./history/historyStart";
import {
  firstLoadedIndex,
  HISTORY_PAGE_ROUNDS,
  isBusy,
  sessionFromLoaded,
  sessionFromSummary,
  settledRounds,
  unloaded,
} from "./history/sessionWindow";
import { roundToWire, runsFromDots } from "./history/wireRecords";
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
  /**
   * Reads the page of rounds before the first loaded one of a session (the host keeps them);
   * resolves when they are in `rounds`. Nothing to read: resolves at once.
   */
  loadEarlierRounds(sessionId: string): Promise<void>;
  /** Reads the session's rounds back to the round at `roundIndex`, so it can be shown. */
  loadRoundsFrom(sessionId: string, roundIndex: number): Promise<void>;
  /** Reads the sessions list again (after an import merged sessions in). */
  reloadSessions(): Promise<void>;
  /**
   * Lets go of a session's older rounds, keeping the newest `keep` (and any still streaming):
   * the history has them, and they are read again when the user scrolls back up.
   */
  releaseEarlierRounds(sessionId: string, keep: number): void;
}

const persistence = createStorePersistence<PersistedSessions>({ key: SESSIONS_KEY });

// Where the host keeps the history, the store holds a window on it and records every change it
// makes as an op for the host; elsewhere (no host) it keeps the whole history in local storage.
const historyStart = takeHistoryStart();
const writer = historyStart === null ? null : createHostHistoryWriter();
/**
 * A host that keeps the stores but gave no history (it cannot open its database): the
 * conversations stay in memory with the warning, and never go anywhere else behind its back.
 */
const isHostWithoutHistory =
  writer === null && hasBridge() && typeof getBoot()?.stores === "object";
if (isHostWithoutHistory) {
  reportWriteFailure(SESSIONS_WARNING_KEY, hostWriteWarning(getBoot()?.historyError));
}

function record(op: Exclude<RecordedOp, { op: "text" }>): void {
  writer?.record(op);
}

function recordAll(ops: readonly RecordedOp[]): void {
  for (const op of ops) if (op.op !== "text") record(op);
}

/** A part of a response as the history takes it: dots as runs. */
function wireFields(fields: ModelResponsePatch): WireResponsePatch {
  const { speedDots, llmId: _llmId, ...rest } = fields;
  return speedDots === undefined ? rest : { ...rest, dotRuns: runsFromDots(speedDots) };
}

/** Whether a patch of a streaming answer holds only live figures (they ride with its text). */
function isLiveFigures(fields: ModelResponsePatch): boolean {
  return !(
    "status" in fields ||
    "content" in fields ||
    "reasoning" in fields ||
    "speedDots" in fields ||
    "error" in fields ||
    "stopped" in fields
  );
}

/** The host history's first state: the sessions list and the open session. */
function startingState(): PersistedSessions {
  if (historyStart === null) return { sessions: [], currentSessionId: null };
  const opened = historyStart.open === null ? null : sessionFromLoaded(historyStart.open);
  if (opened !== null) recordAll(opened.ops);
  // A copy moved in at this start may open another session than the database had open.
  if (historyStart.moved !== undefined) {
    record({ op: "setCurrentSession", sessionId: historyStart.currentSessionId });
  }
  const sessions = historyStart.sessions.map((summary) =>
    opened !== null && summary.id === opened.session.id
      ? opened.session
      : sessionFromSummary(summary),
  );
  return { sessions, currentSessionId: historyStart.currentSessionId };
}

const starting = startingState();
/** Reads in progress, per session: one at a time. */
const reading = new Map<string, Promise<void>>();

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

type SetState = (partial: Partial<SessionState>) => void;
type GetState = () => SessionState;

const initializer = (set: SetState, get: GetState): SessionState => {
  /** Opens a session: the one left is let go unless it still streams, this one is read. */
  function openSession(sessionId: string): void {
    const { sessions, currentSessionId } = get();
    if (writer === null) return;
    const left = sessions.find((s) => s.id === currentSessionId);
    if (left !== undefined && left.id !== sessionId && left.isLoaded === true && !isBusy(left)) {
      set({ sessions: updateSession(get().sessions, left.id, unloaded) });
    }
    const target = get().sessions.find((s) => s.id === sessionId);
    if (target !== undefined && target.isLoaded !== true) void readSession(sessionId);
  }

  function readSession(sessionId: string): Promise<void> {
    const known = reading.get(sessionId);
    if (known) return known;
    const task = historyCommands
      .session(sessionId)
      .then((loaded) => {
        const current = get().sessions.find((s) => s.id === sessionId);
        if (current === undefined || current.isLoaded === true) return;
        const { session, ops } = sessionFromLoaded(loaded);
        recordAll(ops);
        // A round or run added while the session was being read stays, after what was read.
        const readRounds = new Set(session.rounds.map((r) => r.id));
        const addedRounds = current.rounds.filter((r) => !readRounds.has(r.id));
        const readRuns = new Set((session.runs ?? []).map((r) => r.id));
        const addedRuns = (current.runs ?? []).filter((r) => !readRuns.has(r.id));
        const merged: Session = {
          ...session,
          rounds: [...session.rounds, ...addedRounds],
          roundCount: (session.roundCount ?? 0) + addedRounds.length,
          ...(addedRuns.length > 0 ? { runs: [...(session.runs ?? []), ...addedRuns] } : {}),
        };
        set({ sessions: updateSession(get().sessions, sessionId, () => merged) });
      })
      .catch((reason: unknown) => console.error("Velmora: a session could not be read:", reason))
      .finally(() => reading.delete(sessionId));
    reading.set(sessionId, task);
    return task;
  }

  /** Reads up to `limit` rounds before the first loaded one and puts them in front. */
  function readEarlier(sessionId: string, limit: number): Promise<void> {
    const known = reading.get(sessionId);
    if (known) return known;
    const session = get().sessions.find((s) => s.id === sessionId);
    if (writer === null || session === undefined || session.hasEarlier !== true) {
      return Promise.resolve();
    }
    if (session.isLoaded !== true) return readSession(sessionId);
    const before = session.rounds[0]?.id;
    set({
      sessions: updateSession(get().sessions, sessionId, (s) => ({ ...s, isLoadingEarlier: true })),
    });
    const task = historyCommands
      .rounds(sessionId, before, limit)
      .then(({ rounds: wire, hasEarlier }) => {
        const { rounds, ops } = settledRounds(sessionId, Array.isArray(wire) ? wire : []);
        recordAll(ops);
        set({
          sessions: updateSession(get().sessions, sessionId, (s) =>
            s.rounds[0]?.id !== before
              ? s
              : { ...s, rounds: [...rounds, ...s.rounds], hasEarlier: hasEarlier === true },
          ),
        });
      })
      .catch((reason: unknown) =>
        console.error("Velmora: earlier rounds could not be read:", reason),
      )
      .finally(() => {
        reading.delete(sessionId);
        set({
          sessions: updateSession(get().sessions, sessionId, (s) => {
            if (s.isLoadingEarlier !== true) return s;
            const { isLoadingEarlier: _done, ...rest } = s;
            return rest;
          }),
        });
      });
    reading.set(sessionId, task);
    return task;
  }

  return {
    sessions: starting.sessions,
    currentSessionId: starting.currentSessionId,
    storageWarnings: currentStorageWarnings(),

    createSession() {
      const now = Date.now();
      const session: Session = {
        id: newId(),
        title: NEW_SESSION_TITLE,
        createdAt: now,
        updatedAt: now,
        rounds: [],
        ...(writer === null ? {} : { roundCount: 0, hasEarlier: false, isLoaded: true }),
      };
      record({
        op: "addSession",
        session: { id: session.id, title: session.title, createdAt: now, updatedAt: now },
      });
      openSession(session.id);
      set({ sessions: [session, ...get().sessions], currentSessionId: session.id });
      record({ op: "setCurrentSession", sessionId: session.id });
      return session.id;
    },

    deleteSession(sessionId) {
      const { sessions, currentSessionId } = get();
      const remaining = sessions.filter((s) => s.id !== sessionId);
      const nextSessions = remaining.length === sessions.length ? sessions : remaining;
      const nextCurrent =
        currentSessionId === sessionId ? (remaining[0]?.id ?? null) : currentSessionId;
      if (nextSessions !== sessions) record({ op: "deleteSession", sessionId });
      set({ sessions: nextSessions, currentSessionId: nextCurrent });
      if (nextCurrent !== currentSessionId) {
        record({ op: "setCurrentSession", sessionId: nextCurrent });
        if (nextCurrent !== null) openSession(nextCurrent);
      }
    },

    renameSession(sessionId, title) {
      const sessions = updateSession(get().sessions, sessionId, (s) => ({ ...s, title }));
      if (sessions !== get().sessions) record({ op: "renameSession", sessionId, title });
      set({ sessions });
    },

    setCurrentSession(sessionId) {
      if (sessionId !== get().currentSessionId) {
        openSession(sessionId);
        record({ op: "setCurrentSession", sessionId });
      }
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
        sessions: updateSession(get().sessions, sessionId, (session) => {
          const isFirst = (session.roundCount ?? session.rounds.length) === 0;
          const title = isFirst ? titleFromMessage(userMessage) : undefined;
          record({
            op: "addRound",
            sessionId,
            round: roundToWire(round),
            updatedAt: now,
            ...(title === undefined ? {} : { title }),
          });
          return {
            ...session,
            ...(title === undefined ? {} : { title }),
            updatedAt: now,
            rounds: [...session.rounds, round],
            ...(session.roundCount === undefined ? {} : { roundCount: session.roundCount + 1 }),
          };
        }),
      });
      return round.id;
    },

    revealRound(sessionId, roundId) {
      set({
        sessions: updateRoundIn(get().sessions, sessionId, roundId, (round) => {
          if (round.isRevealed === true) return round;
          record({ op: "reveal", sessionId, roundId });
          return { ...round, isRevealed: true };
        }),
      });
    },

    voteRound(sessionId, roundId, choice) {
      set({
        sessions: updateRoundIn(get().sessions, sessionId, roundId, (round) => {
          const vote = castVote(round, choice, Date.now());
          record({ op: "setVote", sessionId, roundId, vote });
          return { ...round, vote, isRevealed: true };
        }),
      });
    },

    updateResponse(sessionId, roundId, llmId, fields) {
      persistence.coalesced(() =>
        set({
          sessions: updateResponseIn(get().sessions, sessionId, roundId, llmId, (r) => {
            const next = { ...r, ...fields };
            if (writer !== null) {
              if (next.status === "streaming" && isLiveFigures(fields)) {
                const {
                  currentTps: _tps,
                  totalTokens: _tokens,
                  decodeTps: _decode,
                  ...figures
                } = fields;
                writer.recordText({
                  sessionId,
                  roundId,
                  llmId,
                  at: { content: r.content.length, reasoning: (r.reasoning ?? "").length },
                  currentTps: next.currentTps,
                  totalTokens: next.totalTokens,
                  ...(next.decodeTps !== undefined ? { decodeTps: next.decodeTps } : {}),
                  figures,
                });
              } else {
                record({
                  op: "updateResponse",
                  sessionId,
                  roundId,
                  llmId,
                  fields: wireFields(fields),
                });
              }
            }
            return next;
          }),
        }),
      );
    },

    appendContent(sessionId, roundId, llmId, text, newDots, currentTps, totalTokens) {
      get().appendPieces([
        { sessionId, roundId, llmId, content: text, newDots, currentTps, totalTokens },
      ]);
    },

    appendReasoning(sessionId, roundId, llmId, text, newDots, currentTps, totalTokens) {
      get().appendPieces([
        {
          sessionId,
          roundId,
          llmId,
          content: "",
          reasoning: text,
          newDots,
          currentTps,
          totalTokens,
        },
      ]);
    },

    appendPieces(batch) {
      persistence.coalesced(() => {
        let sessions = get().sessions;
        for (const pieces of batch) {
          const { sessionId, roundId, llmId, content, reasoning, newDots } = pieces;
          const { currentTps, totalTokens } = pieces;
          sessions = updateResponseIn(sessions, sessionId, roundId, llmId, (r) => {
            writer?.recordText({
              sessionId,
              roundId,
              llmId,
              at: { content: r.content.length, reasoning: (r.reasoning ?? "").length },
              ...(content !== "" ? { content } : {}),
              ...(reasoning !== undefined ? { reasoning } : {}),
              dots: newDots,
              currentTps,
              totalTokens,
              ...(r.decodeTps !== undefined ? { decodeTps: r.decodeTps } : {}),
            });
            return {
              ...r,
              content: r.content + content,
              ...(reasoning === undefined ? {} : { reasoning: (r.reasoning ?? "") + reasoning }),
              status: "streaming",
              currentTps,
              totalTokens,
              speedDots: newDots.length === 0 ? r.speedDots : [...r.speedDots, ...newDots],
            };
          });
        }
        set({ sessions });
      });
    },

    finalizeResponse(sessionId, roundId, llmId, totalTime, avgTps, figures) {
      const sessions = get().sessions;
      if (findResponse(sessions, sessionId, roundId, llmId) === undefined) return;
      record({
        op: "finalizeResponse",
        sessionId,
        roundId,
        llmId,
        totalTime,
        avgTps,
        ...(figures === undefined ? {} : { fields: wireFields(figures) }),
      });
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
        sessions: updateResponseIn(get().sessions, sessionId, roundId, llmId, (r) => {
          record({ op: "setError", sessionId, roundId, llmId, error });
          return { ...r, status: "error", error };
        }),
      });
    },

    markStopped(sessionId, roundId, llmId) {
      set({
        sessions: updateResponseIn(get().sessions, sessionId, roundId, llmId, (r) => {
          if (r.stopped === true) return r;
          record({ op: "markStopped", sessionId, roundId, llmId });
          return { ...r, stopped: true };
        }),
      });
    },

    chooseResponse(sessionId, roundId, llmId) {
      set({
        sessions: updateRoundIn(get().sessions, sessionId, roundId, (round) => {
          const next = withChoice(round, llmId);
          if (next !== round) record({ op: "setChosen", sessionId, roundId, llmId });
          return next;
        }),
      });
    },

    resetResponse(sessionId, roundId, llmId) {
      set({
        sessions: updateRoundIn(get().sessions, sessionId, roundId, (round) => {
          const next = withFreshResponse(round, llmId);
          if (next !== round) record({ op: "resetResponse", sessionId, roundId, llmId });
          return next;
        }),
      });
    },

    addRun(sessionId, run) {
      const sessions = addRunIn(get().sessions, sessionId, run);
      if (sessions !== get().sessions) record({ op: "addRun", sessionId, run });
      set({ sessions });
    },

    addRunSamples(sessionId, runId, samples, texts) {
      const sessions = addRunSamplesIn(get().sessions, sessionId, runId, samples, texts);
      if (sessions !== get().sessions) {
        record({
          op: "updateRun",
          sessionId,
          runId,
          samples: [...samples],
          ...(texts === undefined ? {} : { texts: [...texts] }),
        });
      }
      set({ sessions });
    },

    setRunStatus(sessionId, runId, status) {
      const sessions = setRunStatusIn(get().sessions, sessionId, runId, status);
      if (sessions !== get().sessions) record({ op: "updateRun", sessionId, runId, status });
      set({ sessions });
    },

    deleteRun(sessionId, runId) {
      const sessions = deleteRunIn(get().sessions, sessionId, runId);
      if (sessions !== get().sessions) record({ op: "deleteRun", sessionId, runId });
      set({ sessions });
    },

    loadEarlierRounds(sessionId) {
      return readEarlier(sessionId, HISTORY_PAGE_ROUNDS);
    },

    async loadRoundsFrom(sessionId, roundIndex) {
      if (writer === null) return;
      const find = () => get().sessions.find((s) => s.id === sessionId);
      if (find()?.isLoaded !== true) await readSession(sessionId);
      for (let session = find(); session?.isLoaded === true && session.hasEarlier === true;) {
        const missing = firstLoadedIndex(session) - roundIndex;
        if (missing <= 0) return;
        const before = session.rounds.length;
        await readEarlier(sessionId, Math.min(1000, missing));
        session = find();
        if (session === undefined || session.rounds.length === before) return;
      }
    },

    releaseEarlierRounds(sessionId, keep) {
      if (writer === null) return;
      set({
        sessions: updateSession(get().sessions, sessionId, (session) => {
          const drop = session.rounds.length - Math.max(keep, 0);
          if (drop <= 0 || session.isLoadingEarlier === true) return session;
          const dropped = session.rounds.slice(0, drop);
          if (isBusy({ ...session, rounds: dropped, runs: [] })) return session;
          return { ...session, rounds: session.rounds.slice(drop), hasEarlier: true };
        }),
      });
    },

    async reloadSessions() {
      if (writer === null) return;
      await writer.whenIdle();
      const { sessions: summaries } = await historyCommands.sessions();
      const known = new Map(get().sessions.map((s) => [s.id, s]));
      set({
        sessions: summaries.map((summary) => {
          const held = known.get(summary.id);
          if (held === undefined) return sessionFromSummary(summary);
          // A loaded session that gained rounds from the import is read again when opened.
          return held.isLoaded === true && (held.roundCount ?? 0) !== summary.roundCount
            ? isBusy(held)
              ? held
              : {
                  ...unloaded(held),
                  roundCount: summary.roundCount,
                  hasEarlier: summary.roundCount > 0,
                }
            : held;
        }),
      });
      const current = get().currentSessionId;
      if (current !== null) openSession(current);
    },

    dismissStorageWarning(key) {
      const warnings = { ...get().storageWarnings };
      delete warnings[key];
      persistence.unpersisted(() => set({ storageWarnings: warnings }));
    },
  };
};

export const useSessionStore = create<SessionState>()(
  writer !== null || isHostWithoutHistory
    ? (set, get) => initializer(set, get)
    : persist((set, get) => initializer(set, get), {
        name: SESSIONS_KEY,
        storage: persistence.storage,
        partialize: (state): PersistedSessions => ({
          sessions: state.sessions,
          currentSessionId: state.currentSessionId,
        }),
        version: 0,
        merge: mergeStored,
      }),
);

/**
 * Runs `operation` on the session store and writes its changes once, at its end: a stop that
 * closes eight answers costs one write of the history, not eight.
 */
export function inOneSessionWrite<T>(operation: () => T): T {
  if (writer !== null) return operation(); // the history's ops are batched anyway
  return persistence.together(operation);
}

/** Whether the host keeps the history and this store holds a window on it. */
export function isHistoryWindow(): boolean {
  return writer !== null;
}

onStorageWarnings((warnings) =>
  persistence.unpersisted(() => useSessionStore.setState({ storageWarnings: warnings })),
);
