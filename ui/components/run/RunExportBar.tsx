import { Check, ClipboardCopy, Download } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { BenchRun } from "../../stores/types";
import { runStatistics } from "../../streaming/runStatistics";
import { runCsv, runFileName, runJson, runMarkdown, runMarkdownTable } from "./runExport";
import { canSaveFiles, saveTextFile } from "./saveFile";

const CONFIRMATION_MS = 2000;
const BUTTON =
  "flex items-center gap-1 rounded border border-subtle px-2 py-0.5 text-[11px] text-secondary transition-colors hover:border-dim hover:text-primary";

interface Export {
  label: string;
  extension: string;
  type: string;
  text(run: BenchRun): string;
}

const EXPORTS: readonly Export[] = [
  { label: "CSV", extension: "csv", type: "text/csv;charset=utf-8", text: runCsv },
  { label: "Markdown", extension: "md", type: "text/markdown;charset=utf-8", text: runMarkdown },
  { label: "JSON", extension: "json", type: "application/json;charset=utf-8", text: runJson },
];

const TABLE = "table";

/**
 * Exports of a run (CSV, Markdown, JSON) and a copy of its table as Markdown. Where the page
 * cannot save files (the desktop window), an export goes to the clipboard instead.
 */
export function RunExportBar({ run }: { run: BenchRun }) {
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const saves = canSaveFiles();
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  async function copy(what: string, text: string) {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return; // a refused clipboard shows nothing
    }
    setCopied(what);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(null), CONFIRMATION_MS);
  }

  function exportAs(format: Export) {
    const text = format.text(run);
    if (saves) saveTextFile(runFileName(run, format.extension), text, format.type);
    else void copy(format.label, text);
  }

  return (
    <div className="flex flex-wrap items-center gap-1.5">
      {EXPORTS.map((format) => (
        <button
          key={format.label}
          type="button"
          title={saves ? `保存为 ${format.label} 文件` : `复制 ${format.label} 到剪贴板`}
          className={BUTTON}
          onClick={() => exportAs(format)}
        >
          {copied === format.label ? (
            <Check size={11} />
          ) : saves ? (
            <Download size={11} />
          ) : (
            <ClipboardCopy size={11} />
          )}
          {format.label}
        </button>
      ))}
      <button
        type="button"
        className={BUTTON}
        onClick={() => void copy(TABLE, runMarkdownTable(run, runStatistics(run)))}
      >
        {copied === TABLE ? <Check size={11} /> : <ClipboardCopy size={11} />}
        {copied === TABLE ? "已复制" : "复制表格 (Markdown)"}
      </button>
    </div>
  );
}
