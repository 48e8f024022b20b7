import type { ModelResponse, Round, Session } from "./types";

// Pure record helpers of the session store. Records are values: each helper returns new copies
// along the path to what changed and the very same objects everywhere else.

export const NEW_SESSION_TITLE = "新对话";
/** Error text of a response stopped before any text arrived. */
export const STOPPED_TEXT = "已停止";
const TITLE_LENGTH = 30;

export function newResponse(llmId: string): ModelResponse {
  return {
    llmId,
    content: "",
    status: "pending",
    ttft: 0,
    totalTime: 0,
    totalTokens: 0,
    avgTps: 0,
    currentTps: 0,
    speedDots: [],
    tokenBuffer: 0,
  };
}

/** First 30 UTF-16 units and "…" when longer; never ends on half of a surrogate pair. */
export function titleFromMessage(message: string): string {
  if (message.length <= TITLE_LENGTH) return message;
  let end = TITLE_LENGTH;
  const last = message.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return message.slice(0, end) + "…";
}

/** Replaces the element at `index` in a copy of the list. */
function replaceAt<T>(list: readonly T[], index: number, item: T): T[] {
  const copy = list.slice();
  copy[index] = item;
  return copy;
}

export function updateSession(
  sessions: Session[],
  sessionId: string,
  change: (session: Session) => Session,
): Session[] {
  const index = sessions.findIndex((s) => s.id === sessionId);
  if (index < 0) return sessions;
  const session = sessions[index];
  const next = change(session);
  return next === session ? sessions : replaceAt(sessions, index, next);
}

export function findResponse(
  sessions: readonly Session[],
  sessionId: string,
  roundId: string,
  llmId: string,
): ModelResponse | undefined {
  return sessions
    .find((s) => s.id === sessionId)
    ?.rounds.find((r) => r.id === roundId)
    ?.responses.find((r) => r.llmId === llmId);
}

/**
 * Replaces one response through `change`; returns the same list when the session, round or
 * response does not exist or `change` returns the same record.
 */
export function updateResponseIn(
  sessions: Session[],
  sessionId: string,
  roundId: string,
  llmId: string,
  change: (response: ModelResponse) => ModelResponse,
): Session[] {
  return updateRoundIn(sessions, sessionId, roundId, (round) => {
    const responseIndex = round.responses.findIndex((r) => r.llmId === llmId);
    if (responseIndex < 0) return round;
    const response = round.responses[responseIndex];
    const next = change(response);
    if (next === response) return round;
    return { ...round, responses: replaceAt(round.responses, responseIndex, next) };
  });
}

/** Replaces one round through `change`; the same list when the session or round does not exist. */
export function updateRoundIn(
  sessions: Session[],
  sessionId: string,
  roundId: string,
  change: (round: Round) => Round,
): Session[] {
  return updateSession(sessions, sessionId, (session) => {
    const roundIndex = session.rounds.findIndex((r) => r.id === roundId);
    if (roundIndex < 0) return session;
    const round = session.rounds[roundIndex];
    const next = change(round);
    return next === round
      ? session
      : { ...session, rounds: replaceAt(session.rounds, roundIndex, next) };
  });
}

/** Whether a response was still waiting or streaming when it was last recorded. */
function isOpen(response: ModelResponse): boolean {
  return response.status === "pending" || response.status === "streaming";
}

/**
 * Closes the responses that were still open when the history was stored: no stream outlives the
 * page, so such an answer was cut off (window closed, process killed) and would otherwise wait
 * forever. It ends as a stop ends one: with text it is done (its total time unknown), without it
 * failed as stopped. Returns the very same list, sessions and rounds when nothing was open.
 */
export function settleInterrupted(sessions: Session[]): Session[] {
  let changedSessions: Session[] | null = null;
  sessions.forEach((session, sessionIndex) => {
    if (!Array.isArray(session?.rounds)) return;
    let changedRounds: Round[] | null = null;
    session.rounds.forEach((round, roundIndex) => {
      if (!Array.isArray(round?.responses) || !round.responses.some(isOpen)) return;
      const responses = round.responses.map((response): ModelResponse => {
        if (!isOpen(response)) return response;
        return typeof response.content === "string" && response.content !== ""
          ? { ...response, status: "done" }
          : { ...response, status: "error", error: STOPPED_TEXT };
      });
      changedRounds ??= session.rounds.slice();
      changedRounds[roundIndex] = { ...round, responses };
    });
    if (changedRounds === null) return;
    changedSessions ??= sessions.slice();
    changedSessions[sessionIndex] = { ...session, rounds: changedRounds };
  });
  return changedSessions ?? sessions;
}
