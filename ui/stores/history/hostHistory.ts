import { SESSIONS_WARNING_KEY } from "./warningKey";
import {
  hostWriteWarning,
  reportWriteFailure,
  reportWriteSuccess,
} from "../persistence/storageStatus";
import { registerFlushTarget } from "../persistence/storageAdapter";
import { getBoot } from "../../bridge/boot";
import { historyCommands, type HistoryCommands } from "./historyCommands";
import { HistoryWriter, KEEPALIVE_BODY_BYTES } from "./historyWriter";

declare global {
  interface Window {
    __velmoraHistoryWrites?: () => { batches: number; longestHandOverMs: number };
  }
}

/** Browser mode: the page's last writes reach the host only within the keepalive budget. */
function isServedOverHttp(): boolean {
  return typeof location !== "undefined" && /^https?:$/.test(location.protocol);
}

/**
 * The writer of the host's history for this page: batches go through `history_apply`, failures
 * raise the conversations' storage warning until a batch is taken again. The window's close and
 * a hidden page send what waits at once.
 */
export function createHostHistoryWriter(
  commands: HistoryCommands = historyCommands,
): HistoryWriter {
  const writer = new HistoryWriter(
    async (ops) => {
      await commands.apply(ops);
    },
    {
      onSuccess: () => reportWriteSuccess(SESSIONS_WARNING_KEY),
      onFailure(reason) {
        console.error("Velmora: the host did not store the history's changes:", reason);
        reportWriteFailure(SESSIONS_WARNING_KEY, hostWriteWarning(reason));
      },
    },
    undefined,
    isServedOverHttp() ? KEEPALIVE_BODY_BYTES : null,
  );
  registerFlushTarget({ flush: () => writer.flush(), whenIdle: () => writer.whenIdle() });
  // Read by the history benchmark: what handing batches over costs the page.
  if (typeof window !== "undefined") {
    window.__velmoraHistoryWrites = () => ({
      batches: writer.batchesSent,
      longestHandOverMs: writer.longestHandOverMs,
    });
  }
  const readOnly = getBoot()?.historyReadOnly;
  if (readOnly !== undefined) reportWriteFailure(SESSIONS_WARNING_KEY, hostWriteWarning(readOnly));
  return writer;
}
