import { useConfigStore } from "../../stores/useConfigStore";
import { useSessionStore } from "../../stores/useSessionStore";
import { readLaterUnloadedRounds, readUnloadedRounds } from "../../streaming/unloadedRounds";
import type { FileExport } from "../files/ExportButtons";
import { type ExportContext, exportedRound } from "./answerEntries";
import {
  type ConversationExport,
  conversationCsv,
  conversationJson,
  conversationMarkdown,
  exportFileName,
} from "./conversationExport";

/**
 * The session's rounds (or its one round `roundId`) as they are now, ready to export. A whole
 * session also reads the stored rounds the page does not hold (not kept), so the file has every
 * round, not only those near the view.
 */
async function collect(
  sessionId: string,
  roundId: string | undefined,
): Promise<ConversationExport | null> {
  const session = useSessionStore.getState().sessions.find((s) => s.id === sessionId);
  if (session === undefined) return null;
  const rounds =
    roundId === undefined
      ? [
          ...(await readUnloadedRounds(session)),
          ...session.rounds,
          ...(await readLaterUnloadedRounds(session)),
        ]
      : session.rounds;
  const { configs, settings } = useConfigStore.getState();
  const context: ExportContext = { configs: new Map(configs.map((c) => [c.id, c])), settings };
  const indexes =
    roundId === undefined
      ? rounds.map((_, i) => i)
      : [rounds.findIndex((r) => r.id === roundId)].filter((i) => i >= 0);
  return {
    title: session.title,
    exportedAt: Date.now(),
    rounds: indexes.map((i) => exportedRound(rounds, i, context)),
    runs: roundId === undefined ? (session.runs ?? []) : [],
  };
}

/**
 * The three files of a whole session, or of one of its rounds. Their text is made from the
 * stores when a file is saved, so it holds what the session holds at that moment.
 */
export function conversationFiles(sessionId: string, roundId?: string): FileExport[] {
  const session = useSessionStore.getState().sessions.find((s) => s.id === sessionId);
  const round = session?.rounds.find((r) => r.id === roundId);
  const kind = roundId === undefined ? "session" : "round";
  const at = round?.timestamp ?? session?.createdAt ?? Date.now();
  const text = (format: (data: ConversationExport) => string) => async () => {
    const data = await collect(sessionId, roundId);
    return data === null ? "" : format(data);
  };
  return [
    {
      label: "Markdown",
      fileName: exportFileName(kind, at, "md"),
      kind: "text/markdown",
      text: text(conversationMarkdown),
    },
    {
      label: "CSV",
      fileName: exportFileName(kind, at, "csv"),
      kind: "text/csv",
      text: text(conversationCsv),
    },
    {
      label: "JSON",
      fileName: exportFileName(kind, at, "json"),
      kind: "application/json",
      text: text(conversationJson),
    },
  ];
}
