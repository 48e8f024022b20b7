import { getBoot } from "../../bridge/boot";
import { hasBridge } from "../../bridge/hasBridge";
import { historyCommands, type HistoryCommands } from "./historyCommands";
import type { LoadedSession, SessionSummary } from "./wireRecords";

// What the session store starts from when the host keeps the history: the sessions list and the
// open session's newest rounds, from the boot data. Made ready before the stores are created;
// only what the first paint draws is waited for (a current session too long for the boot data),
// and, once, an older local-storage copy of the history moved into the database.

export const LEGACY_SESSIONS_KEY = "velmora-sessions";

export interface HistoryStart {
  sessions: SessionSummary[];
  currentSessionId: string | null;
  open: LoadedSession | null;
  /** Sessions moved in from the older local-storage copy at this start, if any. */
  moved?: { sessions: number; rounds: number };
}

let prepared: HistoryStart | null | undefined;

function isSummary(value: unknown): value is SessionSummary {
  const s = value as SessionSummary | null;
  return s !== null && typeof s === "object" && typeof s.id === "string";
}

function fromBoot(): HistoryStart | null {
  const history = getBoot()?.history;
  if (!history || typeof history !== "object" || !Array.isArray(history.sessions)) return null;
  const open = history.open as LoadedSession | null;
  return {
    sessions: history.sessions.filter(isSummary),
    currentSessionId:
      typeof history.currentSessionId === "string" ? history.currentSessionId : null,
    open: open && typeof open === "object" && isSummary(open.session) ? open : null,
  };
}

function legacyText(): string | null {
  try {
    return window.localStorage?.getItem(LEGACY_SESSIONS_KEY) ?? null;
  } catch {
    return null;
  }
}

function legacyCurrentSessionId(text: string): string | null {
  try {
    const id = (JSON.parse(text) as { state?: { currentSessionId?: unknown } })?.state
      ?.currentSessionId;
    return typeof id === "string" ? id : null;
  } catch {
    return null;
  }
}

/**
 * Moves the history an older version kept in local storage into the database, once: the host
 * merges it in one transaction, then the local copy goes. A refused import leaves the copy for
 * the next start and the page on what the database holds.
 */
async function moveLegacyCopy(
  start: HistoryStart,
  commands: HistoryCommands,
): Promise<HistoryStart> {
  const text = legacyText();
  if (text === null || getBoot()?.historyReadOnly !== undefined) return start;
  let moved: { sessions: number; rounds: number };
  try {
    moved = await commands.importText(text);
  } catch (reason) {
    console.error("Velmora: the older local copy of the history could not be moved in:", reason);
    return start;
  }
  try {
    window.localStorage.removeItem(LEGACY_SESSIONS_KEY);
  } catch {
    // It stays; moving it again adds nothing (the same ids are already there).
  }
  const { sessions } = await commands.sessions();
  const current = start.sessions.find((s) => s.id === start.currentSessionId);
  // An empty session of this start gives way to the one the user had open.
  const wanted =
    current === undefined || current.roundCount === 0
      ? (legacyCurrentSessionId(text) ?? start.currentSessionId)
      : start.currentSessionId;
  const currentSessionId = sessions.some((s) => s.id === wanted)
    ? wanted
    : (sessions[0]?.id ?? null);
  const open = currentSessionId === null ? null : await commands.session(currentSessionId);
  return { sessions, currentSessionId, open, moved };
}

/**
 * Rounds of the open session read before the first paint when they did not fit in the boot data:
 * as many as the boot data carries (the host's `kBootOpenRounds`).
 */
export const OPEN_ROUNDS_AT_START = 10;

/** Makes the history start ready; the stores take it when they are created. */
export async function prepareHistoryStart(
  commands: HistoryCommands = historyCommands,
): Promise<void> {
  if (!hasBridge()) {
    prepared = null;
    return;
  }
  let start = fromBoot();
  if (start === null) {
    prepared = null;
    return;
  }
  const toFetch = getBoot()?.history?.openToFetch;
  if (start.open === null && typeof toFetch === "string") {
    start = { ...start, open: await commands.session(toFetch, OPEN_ROUNDS_AT_START) };
  }
  prepared = await moveLegacyCopy(start, commands);
}

/**
 * The history start, or null when the host keeps no history for this page (no bridge: the store
 * then keeps itself in local storage, as a page served by any other server does).
 */
export function takeHistoryStart(): HistoryStart | null {
  if (prepared === undefined) {
    // Created before the start was prepared (tests, or no asynchronous step was needed).
    prepared = hasBridge() ? fromBoot() : null;
  }
  return prepared;
}

/** Whether the host keeps the history (the page then holds only a window on it). */
export function hasHostHistory(): boolean {
  return hasBridge() && getBoot()?.history !== undefined;
}
