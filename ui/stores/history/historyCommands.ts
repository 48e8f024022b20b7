import type { HistoryOp } from "./historyOps";
import type { LoadedSession, SessionSummary, WireRound } from "./wireRecords";
import type { ResponseStatus, RoundVote } from "../types";

// The host's history commands, the same in the window and in browser mode. Each rejects with the
// host's error text.

let coreModule: Promise<typeof import("../../bridge/core")> | null = null;

async function call<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  coreModule ??= import("../../bridge/core");
  const { invoke } = await coreModule;
  return invoke<T>(cmd, args);
}

export interface SearchHit {
  sessionId: string;
  sessionTitle: string;
  roundId: string;
  /** The round's 0-based position in its session. */
  roundIndex: number;
  timestamp: number;
  field: "question" | "answer";
  llmId?: string;
  /** Text around the first match, "…" where it was cut. */
  snippet: string;
  /** Matches inside `snippet`: UTF-16 offsets, end exclusive. */
  marks: Array<[number, number]>;
}

export interface VotedRound {
  sessionId: string;
  roundId: string;
  timestamp: number;
  vote: RoundVote;
  responses: Array<{ llmId: string; status: ResponseStatus; ttft: number; decodeTps?: number }>;
}

/**
 * Where a page of rounds lies: just before a round, just after one, or around one (the round
 * with rounds on both sides); none of them: the newest rounds.
 */
export type RoundsAnchor =
  { before: string } | { after: string } | { around: string } | Record<string, never>;

export interface RoundsPage {
  /** Oldest first. */
  rounds: WireRound[];
  /** Rounds older than the first one given exist. */
  hasEarlier: boolean;
  /** Rounds newer than the last one given exist. */
  hasLater: boolean;
}

export const historyCommands = {
  apply: (ops: HistoryOp[]) => call<{ applied: number; skipped: number }>("history_apply", { ops }),
  sessions: () => call<{ sessions: SessionSummary[] }>("history_sessions", {}),
  session: (sessionId: string, limit?: number) =>
    call<LoadedSession>("history_session", { sessionId, ...(limit ? { limit } : {}) }),
  rounds: (sessionId: string, anchor: RoundsAnchor = {}, limit?: number) =>
    call<RoundsPage>("history_rounds", {
      sessionId,
      ...anchor,
      ...(limit !== undefined ? { limit } : {}),
    }),
  search: (query: string, limit?: number) =>
    call<{ hits: SearchHit[] }>("history_search", { query, ...(limit ? { limit } : {}) }),
  votedRounds: (filter: { sessionId?: string; since?: number }) =>
    call<{ rounds: VotedRound[] }>("history_voted_rounds", filter),
  exportText: () => call<{ text: string }>("history_export", {}),
  importText: (text: string) =>
    call<{ sessions: number; rounds: number }>("history_import", { text }),
};

export type HistoryCommands = typeof historyCommands;
