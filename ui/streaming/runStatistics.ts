import type { BenchRun, RunSample } from "../stores/types";
import { roundHalfUp } from "./streamFigures";

// Statistics over a run's repetitions. Each figure is summarised from its own per-repetition
// values: a speed's median is the median of the speeds, never a token count over a median time.

/** The per-repetition figures a run summarises, in table order. */
export const RUN_FIGURES = [
  "ttft",
  "answerTtft",
  "decodeTps",
  "avgTps",
  "totalTime",
  "outputTokens",
] as const;

export type RunFigure = (typeof RUN_FIGURES)[number];

/** Whether a smaller value of the figure is the better one; null where neither is. */
export const LOWER_IS_BETTER: Record<RunFigure, boolean | null> = {
  ttft: true,
  answerTtft: true,
  decodeTps: false,
  avgTps: false,
  totalTime: true,
  outputTokens: null,
};

/** Below this many values a 90th percentile says nothing the maximum does not. */
export const P90_MIN_COUNT = 10;

export interface FigureStats {
  median: number;
  /** Null for fewer than `P90_MIN_COUNT` values. */
  p90: number | null;
  min: number;
  max: number;
  /** How many repetitions the figure was taken from. */
  n: number;
}

export interface ModelRunStats {
  llmId: string;
  figures: Record<RunFigure, FigureStats | null>;
  /** Measured repetitions that failed; they enter no figure. */
  errors: number;
  /** Measured repetitions (warm-up left out), failed ones included. */
  repetitions: number;
  /** Whether some output token count was the estimate, not the provider's. */
  hasEstimatedTokens: boolean;
}

/**
 * The median of sorted values: the middle one, or the mean of the two middle ones for an even
 * count.
 */
export function median(sorted: readonly number[]): number {
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/**
 * Nearest-rank percentile of sorted values (p in 0..100): the smallest value with at least p % of
 * the values at or below it, so always one of the values measured.
 */
export function nearestRank(sorted: readonly number[], p: number): number {
  const rank = Math.max(1, Math.ceil((p / 100) * sorted.length));
  return sorted[Math.min(sorted.length, rank) - 1];
}

/** Median, p90 (from 10 values on), min–max and N of some values; null when there are none. */
export function figureStats(values: readonly number[]): FigureStats | null {
  if (values.length === 0) return null;
  const sorted = values.slice().sort((a, b) => a - b);
  return {
    median: median(sorted),
    p90: sorted.length >= P90_MIN_COUNT ? nearestRank(sorted, 90) : null,
    min: sorted[0],
    max: sorted[sorted.length - 1],
    n: sorted.length,
  };
}

function figureValue(sample: RunSample, figure: RunFigure): number | undefined {
  return sample[figure];
}

/** Whether a sample enters the statistics: the warm-up repetition never does. */
export function isMeasured(run: BenchRun, sample: RunSample): boolean {
  return !(run.options.warmup && sample.repetition === 0);
}

/** Per model of the run, in the run's model order. */
export function runStatistics(run: BenchRun): ModelRunStats[] {
  return run.models.map((model) => {
    const measured = run.samples.filter((s) => s.llmId === model.llmId && isMeasured(run, s));
    const done = measured.filter((s) => s.status === "done");
    const figures = {} as Record<RunFigure, FigureStats | null>;
    for (const figure of RUN_FIGURES) {
      const values = done
        .map((s) => figureValue(s, figure))
        .filter((v): v is number => typeof v === "number" && Number.isFinite(v));
      figures[figure] = figureStats(values);
    }
    return {
      llmId: model.llmId,
      figures,
      errors: measured.length - done.length,
      repetitions: measured.length,
      hasEstimatedTokens: done.some((s) => s.isEstimated),
    };
  });
}

/**
 * The model ids holding the best median of a figure (ties share it); none when the figure has no
 * better direction or fewer than two models have a value.
 */
export function bestOf(stats: readonly ModelRunStats[], figure: RunFigure): Set<string> {
  const lower = LOWER_IS_BETTER[figure];
  const withValue = stats.filter((s) => s.figures[figure] !== null);
  if (lower === null || withValue.length < 2) return new Set();
  const medians = withValue.map((s) => roundHalfUp(s.figures[figure]?.median ?? 0));
  const best = lower ? Math.min(...medians) : Math.max(...medians);
  return new Set(withValue.filter((_, i) => medians[i] === best).map((s) => s.llmId));
}

/** The model ids with the fewest errors, when not every model has the same count. */
export function fewestErrors(stats: readonly ModelRunStats[]): Set<string> {
  if (stats.length < 2) return new Set();
  const least = Math.min(...stats.map((s) => s.errors));
  if (stats.every((s) => s.errors === least)) return new Set();
  return new Set(stats.filter((s) => s.errors === least).map((s) => s.llmId));
}

/** Repetitions of the run completed so far (the warm-up included), and the total it will take. */
export function runProgress(run: BenchRun): { completed: number; total: number } {
  const done = new Set(run.samples.map((s) => s.repetition));
  return {
    completed: done.size,
    total: run.options.repetitions + (run.options.warmup ? 1 : 0),
  };
}

/**
 * Time left of a running run, ms: the time the completed repetitions took on average, for each
 * one still to come. Null before the first repetition ended.
 */
export function timeLeftMs(run: BenchRun): number | null {
  const { completed, total } = runProgress(run);
  if (completed === 0) return null;
  const lastEnd = Math.max(...run.samples.map((s) => s.startedAt + s.totalTime));
  const perRepetition = Math.max(0, lastEnd - run.startedAt) / completed;
  return Math.max(0, total - completed) * perRepetition;
}
