import type { RunMode } from "../../stores/types";
import type { FigureStats, RunFigure } from "../../streaming/runStatistics";
import { roundHalfUp } from "../../streaming/streamFigures";

export const FIGURE_LABELS: Record<RunFigure, string> = {
  ttft: "首token",
  answerTtft: "首字",
  decodeTps: "解码速度",
  avgTps: "均速",
  totalTime: "耗时",
  outputTokens: "输出",
};

export const FIGURE_UNITS: Record<RunFigure, string> = {
  ttft: "ms",
  answerTtft: "ms",
  decodeTps: "tokens/s",
  avgTps: "tokens/s",
  totalTime: "ms",
  outputTokens: "tokens",
};

export const MODE_LABELS: Record<RunMode, string> = {
  together: "同时请求",
  oneByOne: "逐个请求",
};

/** Times in whole ms, speeds and counts whole: as the cards show them. */
export function formatFigure(value: number): string {
  return String(roundHalfUp(value));
}

/** "p90 … · min–max" under a median; p90 only where there were enough repetitions. */
export function statsDetail(stats: FigureStats): string {
  const range = `${formatFigure(stats.min)}–${formatFigure(stats.max)}`;
  return stats.p90 === null ? range : `p90 ${formatFigure(stats.p90)} · ${range}`;
}

/** A duration as whole seconds, or minutes and seconds. */
export function formatDuration(ms: number): string {
  const seconds = Math.max(0, Math.round(ms / 1000));
  if (seconds < 60) return `${seconds} 秒`;
  return `${Math.floor(seconds / 60)} 分 ${seconds % 60} 秒`;
}
