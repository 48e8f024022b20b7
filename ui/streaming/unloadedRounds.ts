import { historyCommands } from "../stores/history/historyCommands";
import { roundFromWire, type WireRound } from "../stores/history/wireRecords";
import type { Round, Session } from "../stores/types";

/** Reads a page of a session's stored rounds before `before` (the newest without it). */
export type ReadRounds = (
  sessionId: string,
  before: string | undefined,
  limit: number,
) => Promise<{ rounds: WireRound[]; hasEarlier: boolean }>;

/** Rounds read per request when a whole earlier history is needed. */
const CONTEXT_PAGE_ROUNDS = 1000;

const readFromHistory: ReadRounds = (sessionId, before, limit) =>
  historyCommands.rounds(sessionId, before === undefined ? {} : { before }, limit);

/**
 * The session's stored rounds older than those the page holds, oldest first, read for one
 * request's history and not kept. Nothing when the page holds the whole session. `added` are
 * held rounds the history may not have yet (the round being sent): never read from before.
 */
export async function readUnloadedRounds(
  session: Session,
  read: ReadRounds = readFromHistory,
  added: ReadonlySet<string> = new Set(),
): Promise<Round[]> {
  if (session.hasEarlier !== true) return [];
  const held = new Set(session.rounds.map((r) => r.id));
  // Held rounds came from the history or were added after them; with none held (the session was
  // not read yet, or only the round being sent), the history's newest rounds are read and what
  // the page holds is left out.
  const firstStored = session.rounds.find((r) => !added.has(r.id));
  let before: string | undefined = session.isLoaded === true ? firstStored?.id : undefined;
  const pages: Round[][] = [];
  for (;;) {
    const { rounds, hasEarlier } = await read(session.id, before, CONTEXT_PAGE_ROUNDS);
    const page = (Array.isArray(rounds) ? rounds : [])
      .filter((r) => !held.has(r.id))
      .map(roundFromWire);
    pages.unshift(page);
    if (hasEarlier !== true || rounds.length === 0) break;
    before = rounds[0].id;
  }
  return pages.flat();
}

/** Reads a page of a session's stored rounds just after the round `after`. */
export type ReadLaterRounds = (
  sessionId: string,
  after: string,
  limit: number,
) => Promise<{ rounds: WireRound[]; hasLater: boolean }>;

const readLaterFromHistory: ReadLaterRounds = (sessionId, after, limit) =>
  historyCommands.rounds(sessionId, { after }, limit);

/**
 * The session's stored rounds newer than those the page holds (a window far back), oldest
 * first, read and not kept. Nothing when the held rounds reach the newest one.
 */
export async function readLaterUnloadedRounds(
  session: Session,
  read: ReadLaterRounds = readLaterFromHistory,
): Promise<Round[]> {
  let after = session.rounds.at(-1)?.id;
  if (session.hasLater !== true || after === undefined) return [];
  const held = new Set(session.rounds.map((r) => r.id));
  const pages: Round[][] = [];
  for (;;) {
    const { rounds, hasLater } = await read(session.id, after, CONTEXT_PAGE_ROUNDS);
    const page = Array.isArray(rounds) ? rounds : [];
    pages.push(page.filter((r) => !held.has(r.id)).map(roundFromWire));
    if (hasLater !== true || page.length === 0) break;
    after = page[page.length - 1].id;
  }
  return pages.flat();
}
