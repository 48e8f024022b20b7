import { Check, ClipboardCopy, Download } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { BenchRun } from "../../stores/types";
import { runStatistics } from "../../streaming/runStatistics";
import { runCsv, runFileName, runJson, runMarkdown, runMarkdownTable } from "./runExport";
import { saveTextFile } from "./saveFile";

const CONFIRMATION_MS = 2000;
const BUTTON =
  "flex items-center gap-1 rounded border border-subtle px-2 py-0.5 text-[11px] text-secondary transition-colors hover:border-dim hover:text-primary";

/** Downloads of a run (CSV, Markdown, JSON) and a copy of its table as Markdown. */
export function RunExportBar({ run }: { run: BenchRun }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  async function copyTable() {
    try {
      await navigator.clipboard.writeText(runMarkdownTable(run, runStatistics(run)));
    } catch {
      return; // a refused clipboard shows nothing
    }
    setCopied(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), CONFIRMATION_MS);
  }

  return (
    <div className="flex flex-wrap items-center gap-1.5">
      <button
        type="button"
        className={BUTTON}
        onClick={() => saveTextFile(runFileName(run, "csv"), runCsv(run), "text/csv;charset=utf-8")}
      >
        <Download size={11} />
        CSV
      </button>
      <button
        type="button"
        className={BUTTON}
        onClick={() =>
          saveTextFile(runFileName(run, "md"), runMarkdown(run), "text/markdown;charset=utf-8")
        }
      >
        <Download size={11} />
        Markdown
      </button>
      <button
        type="button"
        className={BUTTON}
        onClick={() =>
          saveTextFile(runFileName(run, "json"), runJson(run), "application/json;charset=utf-8")
        }
      >
        <Download size={11} />
        JSON
      </button>
      <button type="button" className={BUTTON} onClick={() => void copyTable()}>
        {copied ? <Check size={11} /> : <ClipboardCopy size={11} />}
        {copied ? "已复制" : "复制表格 (Markdown)"}
      </button>
    </div>
  );
}
