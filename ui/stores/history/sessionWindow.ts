import { settleInterruptedRuns } from "../runRecords";
import { settleInterrupted } from "../sessionRecords";
import type { BenchRun, Round, Session } from "../types";
import type { RecordedOp } from "./historyOps";
import {
  roundFromWire,
  type LoadedSession,
  type SessionSummary,
  type WireRound,
} from "./wireRecords";

// Sessions as windows on the host's history: a summary until opened, then the newest rounds,
// older ones prepended a page at a time. A search hit far back opens a window around its round
// instead, and newer rounds are then appended a page at a time.

/** Rounds read per page as the user scrolls up. */
export const HISTORY_PAGE_ROUNDS = 30;

export function sessionFromSummary(summary: SessionSummary): Session {
  return {
    id: summary.id,
    title: summary.title,
    createdAt: summary.createdAt,
    updatedAt: summary.updatedAt,
    rounds: [],
    roundCount: summary.roundCount,
    hasEarlier: summary.roundCount > 0,
    isLoaded: false,
  };
}

/** Index in the whole session of the first round in `rounds`. */
export function firstLoadedIndex(session: Session): number {
  if (session.hasLater === true && session.firstIndex !== undefined) return session.firstIndex;
  return Math.max(0, (session.roundCount ?? session.rounds.length) - session.rounds.length);
}

/**
 * The session's window marked as ending before its newest round (`firstIndex` being the index of
 * its first round), or as reaching it (`firstIndex` null).
 */
export function withLaterEnd(session: Session, firstIndex: number | null): Session {
  const { hasLater: _later, firstIndex: _first, ...rest } = session;
  return firstIndex === null ? rest : { ...rest, hasLater: true, firstIndex };
}

/**
 * Rounds read from the history, with answers no stream of this page can finish any more
 * settled (see `settleInterrupted`), and the ops that record the settling.
 */
export function settledRounds(
  sessionId: string,
  wire: readonly WireRound[],
): { rounds: Round[]; ops: RecordedOp[] } {
  const read = wire.map(roundFromWire);
  const [settledSession] = settleInterrupted([{ rounds: read } as Session]);
  const rounds = settledSession.rounds;
  const ops: RecordedOp[] = [];
  rounds.forEach((round, index) => {
    if (round === read[index]) return;
    round.responses.forEach((response, r) => {
      if (response === read[index].responses[r]) return;
      ops.push({
        op: "updateResponse",
        sessionId,
        roundId: round.id,
        llmId: response.llmId,
        fields:
          response.status === "error"
            ? { status: "error", error: response.error ?? "", stopped: true }
            : { status: "done", stopped: true },
      });
    });
  });
  return { rounds, ops };
}

function settledRuns(sessionId: string, runs: BenchRun[]): { runs: BenchRun[]; ops: RecordedOp[] } {
  const [settled] = settleInterruptedRuns([{ runs } as Session]);
  const ops: RecordedOp[] = [];
  const next = settled.runs ?? runs;
  next.forEach((run, index) => {
    if (run !== runs[index])
      ops.push({ op: "updateRun", sessionId, runId: run.id, status: run.status });
  });
  return { runs: next, ops };
}

/** An opened session: its summary, newest rounds and runs, settled. */
export function sessionFromLoaded(loaded: LoadedSession): { session: Session; ops: RecordedOp[] } {
  const id = loaded.session.id;
  const rounds = settledRounds(id, Array.isArray(loaded.rounds) ? loaded.rounds : []);
  const runs = settledRuns(id, Array.isArray(loaded.runs) ? loaded.runs : []);
  const session: Session = {
    ...sessionFromSummary(loaded.session),
    rounds: rounds.rounds,
    ...(runs.runs.length > 0 ? { runs: runs.runs } : {}),
    hasEarlier: loaded.hasEarlier === true,
    isLoaded: true,
  };
  return { session, ops: [...rounds.ops, ...runs.ops] };
}

/** Whether a session has an answer or a run still open in this page (it stays loaded). */
export function isBusy(session: Session): boolean {
  return (
    session.rounds.some((round) =>
      round.responses.some((r) => r.status === "pending" || r.status === "streaming"),
    ) || (session.runs ?? []).some((run) => run.status === "running")
  );
}

/** The session with its rounds and runs let go: what it holds is in the history. */
export function unloaded(session: Session): Session {
  const {
    runs: _runs,
    isLoadingEarlier: _loading,
    isLoadingLater: _loadingLater,
    hasLater: _later,
    firstIndex: _first,
    ...rest
  } = session;
  return {
    ...rest,
    rounds: [],
    roundCount: session.roundCount ?? session.rounds.length,
    hasEarlier: (session.roundCount ?? session.rounds.length) > 0,
    isLoaded: false,
  };
}
