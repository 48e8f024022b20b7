import { Download, Upload } from "lucide-react";
import { useRef, useState } from "react";
import { historyCommands } from "../../stores/history/historyCommands";
import { flushPendingWrites } from "../../stores/persistence/storageAdapter";
import { hostReasonText } from "../../stores/persistence/storageStatus";
import { useSessionStore } from "../../stores/useSessionStore";
import { saveTextFile } from "../files/saveTextFile";
import { historyFileName, importedText } from "./historyFile";

export const EXPORT_LABEL = "导出全部数据";
export const IMPORT_LABEL = "导入数据";
const EXPORT_FAILED_TEXT = "导出失败";
const IMPORT_FAILED_TEXT = "导入失败";

const BUTTON =
  "flex items-center gap-2 rounded-lg border border-subtle px-3 py-1.5 text-xs text-secondary transition-colors hover:border-dim hover:bg-hover hover:text-primary disabled:opacity-50";

/**
 * The whole history as one file (the sessions envelope the stores have always written; it holds
 * no model settings and so no keys), and a file of that form merged back in. The export is saved
 * as any file the page makes: through the host's save dialog in the window, as a download in
 * browser mode.
 */
export function HistoryDataSection() {
  const [message, setMessage] = useState<string | null>(null);
  const [isBusy, setBusy] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  async function exportAll() {
    setBusy(true);
    setMessage(null);
    try {
      await flushPendingWrites();
      const { text } = await historyCommands.exportText();
      const saved = await saveTextFile(historyFileName(), text, "application/json");
      if (saved !== null) setMessage(`已保存到 ${saved}`);
    } catch (reason) {
      setMessage(hostReasonText(reason) ?? EXPORT_FAILED_TEXT);
    } finally {
      setBusy(false);
    }
  }

  async function importFile(file: File) {
    setBusy(true);
    setMessage(null);
    try {
      const text = await file.text();
      await flushPendingWrites();
      const { sessions, rounds } = await historyCommands.importText(text);
      await useSessionStore.getState().reloadSessions();
      setMessage(importedText(sessions, rounds));
    } catch (reason) {
      setMessage(hostReasonText(reason) ?? IMPORT_FAILED_TEXT);
    } finally {
      setBusy(false);
    }
  }

  return (
    <section className="flex flex-col gap-3 border-t border-subtle p-5">
      <h3 className="text-sm font-medium text-secondary">数据</h3>
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" className={BUTTON} disabled={isBusy} onClick={() => void exportAll()}>
          <Download size={13} />
          {EXPORT_LABEL}
        </button>
        <button
          type="button"
          className={BUTTON}
          disabled={isBusy}
          onClick={() => fileInput.current?.click()}
        >
          <Upload size={13} />
          {IMPORT_LABEL}
        </button>
        <input
          ref={fileInput}
          type="file"
          accept="application/json,.json"
          aria-label={IMPORT_LABEL}
          className="hidden"
          onChange={(event) => {
            const file = event.target.files?.[0];
            event.target.value = "";
            if (file) void importFile(file);
          }}
        />
      </div>
      {message !== null && (
        <p role="status" className="text-xs text-secondary">
          {message}
        </p>
      )}
    </section>
  );
}
