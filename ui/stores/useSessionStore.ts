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
import { historyCommands, type RoundsPage } from "./history/historyCommands";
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
  withLaterEnd,
} from "./history/sessionWindow";
import { roundToWire, runsFromDots, type WireRound } from "./history/wireRecords";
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
  /**
   * Reads the page of rounds after the last loaded one of a session whose window ends before its
   * newest round; resolves when they are in `rounds`. Nothing to read: resolves at once.
   */
  loadLaterRounds(sessionId: string): Promise<void>;
  /**
   * Makes the session's window reach its newest round again (before a round is added to it):
   * the newest page replaces a window far back. Resolves at once when it reaches it already.
   */
  loadNewestRounds(sessionId: string): Promise<void>;
  /**
   * Reads what is needed to show the round at `roundIndex` (`roundId`): a round near the loaded
   * ones by paging on to it, one far from them by a window around it in place of the loaded ones.
   */
  loadRoundsFrom(sessionId: string, roundIndex: number, roundId?: string): Promise<void>;
  /** Reads the sessions list again (after an import merged sessions in). */
  reloadSessions(): Promise<void>;
  /**
   * Lets go of a session's rounds in front of the round `firstKeptId` (none while one of them
   * still streams): the history has them, and they are read again when the user scrolls back up.
   * Nothing goes when that round is not held: the rounds were chosen on a window that has since
   * been replaced (a search hit's), and counting in it would drop the wrong ones.
   */
  releaseEarlierRounds(sessionId: string, firstKeptId: string): void;
  /**
   * Lets go of a session's rounds behind the round `lastKeptId` (none while one of them still
   * streams): they are read again when the user scrolls back down. Nothing goes when that round
   * is not held.
   */
  releaseLaterRounds(sessionId: string, lastKeptId: string): void;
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

/** Rounds read from the history, settled, with the settling recorded (see `settledRounds`). */
function settleRead(sessionId: string, wire: readonly WireRound[] | undefined): Round[] {
  const { rounds, ops } = settledRounds(sessionId, Array.isArray(wire) ? wire : []);
  recordAll(ops);
  return rounds;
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
    return readAtEdge(sessionId, "isLoadingEarlier", "earlier rounds", () =>
      historyCommands
        .rounds(sessionId, before === undefined ? {} : { before }, limit)
        .then(({ rounds: wire, hasEarlier }) => {
          const rounds = settleRead(sessionId, wire);
          set({
            sessions: updateSession(get().sessions, sessionId, (s) =>
              s.rounds[0]?.id !== before
                ? s
                : {
                    ...s,
                    rounds: [...rounds, ...s.rounds],
                    hasEarlier: hasEarlier === true,
                    ...(s.hasLater === true
                      ? { firstIndex: Math.max(0, firstLoadedIndex(s) - rounds.length) }
                      : {}),
                  },
            ),
          });
        }),
    );
  }

  /** Reads up to `limit` rounds after the last loaded one and puts them behind. */
  function readLater(sessionId: string, limit: number): Promise<void> {
    const known = reading.get(sessionId);
    if (known) return known;
    const session = get().sessions.find((s) => s.id === sessionId);
    if (writer === null || session === undefined || session.hasLater !== true) {
      return Promise.resolve();
    }
    const after = session.rounds.at(-1)?.id;
    if (session.isLoaded !== true || after === undefined) return readSession(sessionId);
    return readAtEdge(sessionId, "isLoadingLater", "later rounds", () =>
      historyCommands.rounds(sessionId, { after }, limit).then((page) => {
        const rounds = settleRead(sessionId, page.rounds);
        set({
          sessions: updateSession(get().sessions, sessionId, (s) => {
            if (s.hasLater !== true || s.rounds.at(-1)?.id !== after) return s;
            const held = new Set(s.rounds.map((r) => r.id));
            const grown = { ...s, rounds: [...s.rounds, ...rounds.filter((r) => !held.has(r.id))] };
            return withLaterEnd(grown, page.hasLater === true ? firstLoadedIndex(s) : null);
          }),
        });
      }),
    );
  }

  /**
   * Runs `read`, one page read at an edge of the loaded rounds: the session carries `flag` while
   * it runs, and other reads of the session wait for it.
   */
  function readAtEdge(
    sessionId: string,
    flag: "isLoadingEarlier" | "isLoadingLater",
    what: string,
    read: () => Promise<void>,
  ): Promise<void> {
    set({ sessions: updateSession(get().sessions, sessionId, (s) => ({ ...s, [flag]: true })) });
    const task = read()
      .catch((reason: unknown) => console.error(`Velmora: ${what} could not be read:`, reason))
      .finally(() => {
        reading.delete(sessionId);
        set({
          sessions: updateSession(get().sessions, sessionId, (s) => {
            if (s[flag] !== true) return s;
            const { [flag]: _done, ...rest } = s;
            return rest;
          }),
        });
      });
    reading.set(sessionId, task);
    return task;
  }

  /**
   * Runs a read that puts another window in place of the loaded rounds, after the read in
   * progress (whose answer then no longer fits and is dropped).
   */
  function readInPlace(sessionId: string, read: () => Promise<void>): Promise<void> {
    const prior = reading.get(sessionId) ?? Promise.resolve();
    const task = prior
      .then(read)
      .catch((reason: unknown) => console.error("Velmora: rounds could not be read:", reason))
      .finally(() => {
        if (reading.get(sessionId) === task) reading.delete(sessionId);
      });
    reading.set(sessionId, task);
    return task;
  }

  /**
   * Puts a page read from the history in place of a session's loaded rounds: a window on the
   * same history, so nothing changes in it. `firstIndex` is the index of its first round; a
   * session with an answer still open in this page keeps its rounds (they must stay held).
   */
  function replaceWindow(sessionId: string, page: RoundsPage, firstIndex: number): void {
    const current = get().sessions.find((s) => s.id === sessionId);
    if (current === undefined || current.isLoaded !== true || isBusy(current)) return;
    const rounds = settleRead(sessionId, page.rounds);
    set({
      sessions: updateSession(get().sessions, sessionId, (s) => {
        const { isLoadingEarlier: _e, isLoadingLater: _l, ...rest } = s;
        return withLaterEnd(
          { ...rest, rounds, hasEarlier: page.hasEarlier === true },
          page.hasLater === true ? firstIndex : null,
        );
      }),
    });
  }

  /** Reads the newest rounds in front of the ones added since the window was let go of. */
  function readNewestBefore(sessionId: string, addedId: string): Promise<void> {
    return readInPlace(sessionId, async () => {
      const page = await historyCommands.rounds(sessionId, {}, HISTORY_PAGE_ROUNDS);
      const rounds = settleRead(sessionId, page.rounds);
      set({
        sessions: updateSession(get().sessions, sessionId, (s) => {
          if (s.rounds[0]?.id !== addedId) return s;
          const held = new Set(s.rounds.map((r) => r.id));
          const read = rounds.filter((r) => !held.has(r.id));
          return { ...s, rounds: [...read, ...s.rounds], hasEarlier: page.hasEarlier === true };
        }),
      });
    });
  }

  /**
   * Reads the rounds between `afterId` and the round `addedId` added behind it while the window
   * ended before the newest round (its answers were still streaming, so it had to stay).
   */
  function readGapBefore(sessionId: string, afterId: string, addedId: string): Promise<void> {
    return readInPlace(sessionId, async () => {
      for (let after = afterId; ;) {
        const page = await historyCommands.rounds(sessionId, { after }, 1000);
        const wire = Array.isArray(page.rounds) ? page.rounds : [];
        const upTo = wire.findIndex((r) => r.id === addedId);
        const rounds = settleRead(sessionId, upTo < 0 ? wire : wire.slice(0, upTo));
        let isPlaced = false;
        set({
          sessions: updateSession(get().sessions, sessionId, (s) => {
            const at = s.rounds.findIndex((r) => r.id === addedId);
            if (at < 1 || s.rounds[at - 1].id !== after) return s;
            isPlaced = true;
            const held = new Set(s.rounds.map((r) => r.id));
            const read = rounds.filter((r) => !held.has(r.id));
            return { ...s, rounds: [...s.rounds.slice(0, at), ...read, ...s.rounds.slice(at)] };
          }),
        });
        const last = rounds.at(-1);
        if (!isPlaced || upTo >= 0 || page.hasLater !== true || last === undefined) return;
        after = last.id;
      }
    });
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
      // A window far back is left for the newest rounds: the round goes after the real last one.
      let reread: (() => Promise<void>) | null = null;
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
          const grown: Session = {
            ...session,
            ...(title === undefined ? {} : { title }),
            updatedAt: now,
            rounds: [...session.rounds, round],
            ...(session.roundCount === undefined ? {} : { roundCount: session.roundCount + 1 }),
          };
          if (session.hasLater !== true) return grown;
          const lastHeld = session.rounds.at(-1)?.id;
          if (isBusy(session) && lastHeld !== undefined) {
            reread = () => readGapBefore(sessionId, lastHeld, round.id);
            return withLaterEnd(grown, null);
          }
          reread = () => readNewestBefore(sessionId, round.id);
          return withLaterEnd({ ...grown, rounds: [round], hasEarlier: true }, null);
        }),
      });
      if (reread !== null) void (reread as () => Promise<void>)();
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
      const runIn = (list: readonly Session[]) =>
        list.find((s) => s.id === sessionId)?.runs?.find((r) => r.id === runId);
      const before = runIn(get().sessions)?.samples.length ?? 0;
      const sessions = addRunSamplesIn(get().sessions, sessionId, runId, samples, texts);
      if (sessions !== get().sessions) {
        // The samples say how many came before them, and the texts go whole (the host replaces
        // them): a batch sent again after an answer lost with the connection changes nothing.
        record({
          op: "updateRun",
          sessionId,
          runId,
          samples: [...samples],
          at: { samples: before },
          ...(texts === undefined ? {} : { texts: [...(runIn(sessions)?.texts ?? texts)] }),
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

    loadLaterRounds(sessionId) {
      return readLater(sessionId, HISTORY_PAGE_ROUNDS);
    },

    async loadNewestRounds(sessionId) {
      const find = () => get().sessions.find((s) => s.id === sessionId);
      const session = find();
      if (writer === null || session?.hasLater !== true) return;
      if (isBusy(session)) {
        // Its open answers must stay held: the rounds up to the newest are read behind them.
        for (let at = session.rounds.length; find()?.hasLater === true;) {
          await readLater(sessionId, 1000);
          const next = find()?.rounds.length ?? at;
          if (next === at) return;
          at = next;
        }
        return;
      }
      await readInPlace(sessionId, async () => {
        if (find()?.hasLater !== true) return;
        const page = await historyCommands.rounds(sessionId, {}, HISTORY_PAGE_ROUNDS);
        replaceWindow(sessionId, { ...page, hasLater: false }, 0);
      });
    },

    async loadRoundsFrom(sessionId, roundIndex, roundId) {
      if (writer === null) return;
      const find = () => get().sessions.find((s) => s.id === sessionId);
      if (find()?.isLoaded !== true) await readSession(sessionId);
      const session = find();
      if (session?.isLoaded !== true) return;
      if (roundId !== undefined && session.rounds.some((r) => r.id === roundId)) return;
      const first = firstLoadedIndex(session);
      const after = first + session.rounds.length;
      const isBefore = roundIndex < first;
      const isAfter = session.hasLater === true && roundIndex >= after;
      if (!isBefore && !isAfter) return;
      const distance = isBefore ? first - roundIndex : roundIndex - after + 1;
      if (roundId !== undefined && distance > HISTORY_PAGE_ROUNDS && !isBusy(session)) {
        // Far from the loaded rounds: a window around it, not every round on the way.
        await readInPlace(sessionId, async () => {
          const page = await historyCommands.rounds(
            sessionId,
            { around: roundId },
            HISTORY_PAGE_ROUNDS,
          );
          const at = Array.isArray(page.rounds)
            ? page.rounds.findIndex((r) => r.id === roundId)
            : -1;
          if (at < 0) return;
          replaceWindow(sessionId, page, Math.max(0, roundIndex - at));
        });
        return;
      }
      const read = isBefore ? readEarlier : readLater;
      for (let held = find(); held?.isLoaded === true;) {
        const start = firstLoadedIndex(held);
        const missing = isBefore
          ? start - roundIndex
          : roundIndex - (start + held.rounds.length) + 1;
        if (missing <= 0 || (isBefore ? held.hasEarlier : held.hasLater) !== true) return;
        const count = held.rounds.length;
        await read(sessionId, Math.min(1000, missing));
        held = find();
        if (held === undefined || held.rounds.length === count) return;
      }
    },

    releaseEarlierRounds(sessionId, firstKeptId) {
      if (writer === null) return;
      set({
        sessions: updateSession(get().sessions, sessionId, (session) => {
          const drop = session.rounds.findIndex((r) => r.id === firstKeptId);
          if (drop <= 0 || session.isLoadingEarlier === true) return session;
          const dropped = session.rounds.slice(0, drop);
          if (isBusy({ ...session, rounds: dropped, runs: [] })) return session;
          return {
            ...session,
            rounds: session.rounds.slice(drop),
            hasEarlier: true,
            ...(session.hasLater === true ? { firstIndex: firstLoadedIndex(session) + drop } : {}),
          };
        }),
      });
    },

    releaseLaterRounds(sessionId, lastKeptId) {
      if (writer === null) return;
      set({
        sessions: updateSession(get().sessions, sessionId, (session) => {
          const kept = session.rounds.findIndex((r) => r.id === lastKeptId) + 1;
          if (kept <= 0 || kept >= session.rounds.length || session.isLoadingLater === true) {
            return session;
          }
          const dropped = session.rounds.slice(kept);
          if (isBusy({ ...session, rounds: dropped, runs: [] })) return session;
          return withLaterEnd(
            { ...session, rounds: session.rounds.slice(0, kept) },
            firstLoadedIndex(session),
          );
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
  return persistence.inOneWrite(operation);
}

/** Whether the host keeps the history and this store holds a window on it. */
export function isHistoryWindow(): boolean {
  return writer !== null;
}

onStorageWarnings((warnings) =>
  persistence.unpersisted(() => useSessionStore.setState({ storageWarnings: warnings })),
);
