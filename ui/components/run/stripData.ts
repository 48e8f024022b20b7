import type { BenchRun } from "../../stores/types";
import { isMeasured, median, type RunFigure } from "../../streaming/runStatistics";

/** Half the width a model's points spread over, in model slots (a slot is 1 wide). */
export const SPREAD = 0.3;

export interface StripSeries {
  llmId: string;
  /** The figure's value per measured, successful repetition, in repetition order. */
  values: number[];
  median: number | null;
}

/**
 * Columns of a strip plot: one shared, strictly increasing x column (model i's points sit around
 * i + 1, spread by repetition so equal values stay apart), then per model its points (null where
 * another model's x is) and a two-point median bar.
 */
export interface StripData {
  series: StripSeries[];
  xs: number[];
  points: Array<Array<number | null>>;
  medianBars: Array<Array<number | null>>;
}

export function stripSeries(run: BenchRun, figure: RunFigure): StripSeries[] {
  return run.models.map((model) => {
    const values = run.samples
      .filter((s) => s.llmId === model.llmId && s.status === "done" && isMeasured(run, s))
      .map((s) => s[figure])
      .filter((v): v is number => typeof v === "number" && Number.isFinite(v));
    const sorted = values.slice().sort((a, b) => a - b);
    return { llmId: model.llmId, values, median: sorted.length > 0 ? median(sorted) : null };
  });
}

export function stripData(run: BenchRun, figure: RunFigure): StripData {
  const series = stripSeries(run, figure);
  const columns: Array<{ x: number; model: number; value: number; isBar: boolean }> = [];
  series.forEach((s, model) => {
    const centre = model + 1;
    const count = s.values.length;
    s.values.forEach((value, i) => {
      const offset = count > 1 ? (i / (count - 1) - 0.5) * 2 * SPREAD * 0.8 : 0;
      columns.push({ x: centre + offset, model, value, isBar: false });
    });
    if (s.median !== null) {
      columns.push({ x: centre - SPREAD, model, value: s.median, isBar: true });
      columns.push({ x: centre + SPREAD, model, value: s.median, isBar: true });
    }
  });
  columns.sort((a, b) => a.x - b.x);
  // The bar's ends and a lone point can share x; nudge so x stays strictly increasing.
  for (let i = 1; i < columns.length; i++) {
    if (columns[i].x <= columns[i - 1].x) columns[i].x = columns[i - 1].x + 1e-6;
  }
  const xs = columns.map((c) => c.x);
  const points = series.map((_, model) =>
    columns.map((c) => (c.model === model && !c.isBar ? c.value : null)),
  );
  const medianBars = series.map((_, model) =>
    columns.map((c) => (c.model === model && c.isBar ? c.value : null)),
  );
  return { series, xs, points, medianBars };
}
