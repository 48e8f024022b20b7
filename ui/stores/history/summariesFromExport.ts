import type { HistoryCommands } from "./historyCommands";
import type { SessionSummary } from "./wireRecords";

/**
 * The sessions list, read from the whole export. The history has no command that lists the
 * sessions alone, and the page needs the list again after an import merged new sessions in (at
 * start the boot data brings it). Used only then: it reads every stored text once.
 */
export async function sessionSummariesFromExport(
  commands: HistoryCommands,
): Promise<SessionSummary[]> {
  const { text } = await commands.exportText();
  const parsed = JSON.parse(text) as { state?: { sessions?: unknown } };
  const sessions = Array.isArray(parsed?.state?.sessions) ? parsed.state.sessions : [];
  const summaries: SessionSummary[] = [];
  for (const value of sessions) {
    const s = value as {
      id?: unknown;
      title?: unknown;
      createdAt?: unknown;
      updatedAt?: unknown;
      rounds?: unknown[];
      runs?: unknown[];
    };
    if (typeof s?.id !== "string") continue;
    summaries.push({
      id: s.id,
      title: typeof s.title === "string" ? s.title : "",
      createdAt: typeof s.createdAt === "number" ? s.createdAt : 0,
      updatedAt: typeof s.updatedAt === "number" ? s.updatedAt : 0,
      roundCount: Array.isArray(s.rounds) ? s.rounds.length : 0,
      runCount: Array.isArray(s.runs) ? s.runs.length : 0,
    });
  }
  return summaries;
}
