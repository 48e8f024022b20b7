import { Repeat, Square, Trash2 } from "lucide-react";
import { memo, useMemo } from "react";
import type { BenchRun, ModelConfig } from "../../stores/types";
import { useSessionStore } from "../../stores/useSessionStore";
import { runCosts } from "../../streaming/runCosts";
import { runProgress, runStatistics, timeLeftMs } from "../../streaming/runStatistics";
import { UserBubble } from "../round/UserBubble";
import { RunExportBar } from "./RunExportBar";
import { RunStripPlot } from "./RunStripPlot";
import { formatDuration, MODE_LABELS } from "./runFormat";
import { RunTable } from "./RunTable";
import { RunTexts } from "./RunTexts";

interface RunViewProps {
  sessionId: string;
  run: BenchRun;
  configMap: ReadonlyMap<string, ModelConfig>;
  /** Stops the run in progress. */
  onStop?(): void;
}

/** Where a run stands: the repetition under way, or how it ended. */
function progressText(run: BenchRun): string {
  const { completed, total } = runProgress(run);
  const warmups = run.options.warmup ? 1 : 0;
  if (run.status === "running") {
    if (completed < warmups) return "预热中";
    const current = Math.min(completed - warmups + 1, run.options.repetitions);
    const left = timeLeftMs(run);
    return `第 ${current} / ${run.options.repetitions} 次${left === null ? "" : ` · 剩余约 ${formatDuration(left)}`}`;
  }
  const measured = Math.max(0, completed - warmups);
  if (run.status === "stopped") return `已停止 · 完成 ${measured} / ${run.options.repetitions} 次`;
  return completed === total
    ? `完成 ${measured} 次`
    : `完成 ${measured} / ${run.options.repetitions} 次`;
}

/** A run of one message repeated per model: its header, statistics table and first answers. */
export const RunView = memo(function RunView({ sessionId, run, configMap, onStop }: RunViewProps) {
  const stats = useMemo(() => runStatistics(run), [run]);
  const costs = useMemo(() => runCosts(run), [run]);
  const { options } = run;
  return (
    <section data-run-id={run.id} data-run-status={run.status} className="flex flex-col gap-3">
      <UserBubble message={run.message} timestamp={run.startedAt} />
      <header className="flex flex-wrap items-center gap-2 rounded-lg border border-subtle bg-surface px-3 py-2 text-xs">
        <Repeat size={14} className="text-accent" />
        <span className="font-medium text-primary">基准测试 ×{options.repetitions}</span>
        <span className="text-muted">
          {MODE_LABELS[options.mode]}
          {options.pauseMs > 0 && ` · 间隔 ${options.pauseMs / 1000} 秒`}
          {options.warmup && " · 含预热"}
        </span>
        <span data-testid="run-progress" className="font-mono text-secondary">
          {progressText(run)}
        </span>
        <span className="flex-1" />
        {run.status === "running" && onStop !== undefined ? (
          <button
            type="button"
            title="停止测试"
            onClick={onStop}
            className="flex items-center gap-1 rounded border border-danger/30 bg-danger/15 px-2 py-0.5 text-danger-text hover:bg-danger/25"
          >
            <Square size={11} />
            停止
          </button>
        ) : (
          <>
            <RunExportBar run={run} />
            <button
              type="button"
              title="删除测试"
              aria-label="删除测试"
              onClick={() => useSessionStore.getState().deleteRun(sessionId, run.id)}
              className="rounded p-1 text-muted transition-colors hover:bg-danger/15 hover:text-danger-text"
            >
              <Trash2 size={12} />
            </button>
          </>
        )}
      </header>
      {run.samples.length > 0 && (
        <RunTable models={run.models} stats={stats} costs={costs} configMap={configMap} />
      )}
      {run.status !== "running" && run.samples.length > 0 && (
        <RunStripPlot run={run} configMap={configMap} />
      )}
      {run.texts.length > 0 && <RunTexts run={run} configMap={configMap} />}
    </section>
  );
});
