import { Check, ClipboardCopy } from "lucide-react";
import { useMemo } from "react";
import type { BenchRun } from "../../stores/types";
import { runStatistics } from "../../streaming/runStatistics";
import { EXPORT_BUTTON, ExportButtons, type FileExport } from "../files/ExportButtons";
import { useCopyConfirmation } from "../hooks/useCopyConfirmation";
import { runCsv, runFileName, runJson, runMarkdown, runMarkdownTable } from "./runExport";

/** Exports of a run (CSV, Markdown, JSON) as files, and a copy of its table as Markdown. */
export function RunExportBar({ run }: { run: BenchRun }) {
  const { copied, copy } = useCopyConfirmation();
  const exports = useMemo(
    (): FileExport[] => [
      {
        label: "CSV",
        fileName: runFileName(run, "csv"),
        kind: "text/csv",
        text: () => runCsv(run),
      },
      {
        label: "Markdown",
        fileName: runFileName(run, "md"),
        kind: "text/markdown",
        text: () => runMarkdown(run),
      },
      {
        label: "JSON",
        fileName: runFileName(run, "json"),
        kind: "application/json",
        text: () => runJson(run),
      },
    ],
    [run],
  );
  return (
    <ExportButtons exports={exports} label="导出测试">
      <button
        type="button"
        className={EXPORT_BUTTON}
        onClick={() => void copy(runMarkdownTable(run, runStatistics(run)))}
      >
        {copied ? <Check size={11} /> : <ClipboardCopy size={11} />}
        {copied ? "已复制" : "复制表格 (Markdown)"}
      </button>
    </ExportButtons>
  );
}
