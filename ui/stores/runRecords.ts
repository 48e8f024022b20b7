import { updateSession } from "./sessionRecords";
import type { BenchRun, RunSample, RunStatus, RunText, Session } from "./types";

// Pure record helpers for the runs of a session: new copies along the path to what changed, the
// same objects everywhere else.

function updateRun(
  sessions: Session[],
  sessionId: string,
  runId: string,
  change: (run: BenchRun) => BenchRun,
): Session[] {
  return updateSession(sessions, sessionId, (session) => {
    const runs = session.runs ?? [];
    const index = runs.findIndex((r) => r.id === runId);
    if (index < 0) return session;
    const next = runs.slice();
    next[index] = change(runs[index]);
    return { ...session, runs: next };
  });
}

export function addRunIn(sessions: Session[], sessionId: string, run: BenchRun): Session[] {
  return updateSession(sessions, sessionId, (session) => ({
    ...session,
    runs: [...(session.runs ?? []), run],
  }));
}

/** Removes a run; the same list when the session or the run does not exist. */
export function deleteRunIn(sessions: Session[], sessionId: string, runId: string): Session[] {
  return updateSession(sessions, sessionId, (session) => {
    const runs = session.runs ?? [];
    return runs.some((r) => r.id === runId)
      ? { ...session, runs: runs.filter((r) => r.id !== runId) }
      : session;
  });
}

/** Appends one repetition's samples and the answer texts kept of it (the first one's, or all). */
export function addRunSamplesIn(
  sessions: Session[],
  sessionId: string,
  runId: string,
  samples: readonly RunSample[],
  texts?: readonly RunText[],
): Session[] {
  return updateRun(sessions, sessionId, runId, (run) => ({
    ...run,
    samples: [...run.samples, ...samples],
    ...(texts !== undefined ? { texts: [...run.texts, ...texts] } : {}),
  }));
}

export function setRunStatusIn(
  sessions: Session[],
  sessionId: string,
  runId: string,
  status: RunStatus,
): Session[] {
  return updateRun(sessions, sessionId, runId, (run) =>
    run.status === status ? run : { ...run, status },
  );
}

/**
 * A run recorded as running when the history was stored was cut off with the page: it ends as
 * stopped, with the repetitions it completed. Returns the same list when none was running.
 */
export function settleInterruptedRuns(sessions: Session[]): Session[] {
  let changed: Session[] | null = null;
  sessions.forEach((session, index) => {
    if (!Array.isArray(session?.runs) || !session.runs.some((r) => r?.status === "running")) {
      return;
    }
    const runs = session.runs.map((run): BenchRun =>
      run?.status === "running" ? { ...run, status: "stopped" } : run,
    );
    changed ??= sessions.slice();
    changed[index] = { ...session, runs };
  });
  return changed ?? sessions;
}
