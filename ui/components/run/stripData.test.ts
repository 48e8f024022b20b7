import { describe, expect, it } from "vitest";
import type { BenchRun, RunSample } from "../../stores/types";
import { SPREAD, stripData } from "./stripData";

const sample = (llmId: string, repetition: number, ttft: number, ok = true): RunSample => ({
  repetition,
  llmId,
  startedAt: 0,
  status: ok ? "done" : "error",
  ttft,
  avgTps: 1,
  totalTime: 1,
  outputTokens: 1,
  isEstimated: false,
});

const RUN: BenchRun = {
  id: "r",
  message: "m",
  startedAt: 0,
  options: { repetitions: 3, mode: "together", pauseMs: 0, warmup: true },
  models: [
    { llmId: "a", name: "A", model: "x", host: "h" },
    { llmId: "b", name: "B", model: "y", host: "h" },
  ],
  status: "done",
  samples: [
    sample("a", 0, 9999),
    sample("a", 1, 300),
    sample("b", 1, 800),
    sample("a", 2, 300),
    sample("b", 2, 5, false),
    sample("a", 3, 500),
    sample("b", 3, 900),
  ],
  texts: [],
};

describe("stripData", () => {
  const data = stripData(RUN, "ttft");

  it("plots every measured, successful repetition once, with its model's median", () => {
    expect(data.series).toEqual([
      { llmId: "a", values: [300, 300, 500], median: 300 },
      { llmId: "b", values: [800, 900], median: 850 },
    ]);
    const plotted = data.points.map((column) => column.filter((v) => v !== null));
    expect(plotted.map((v) => [...v].sort())).toEqual([
      [300, 300, 500],
      [800, 900],
    ]);
  });

  it("keeps x strictly increasing and each model within its own slot", () => {
    data.xs.forEach((x, i) => i > 0 && expect(x).toBeGreaterThan(data.xs[i - 1]));
    data.points.forEach((column, model) =>
      column.forEach((v, i) => {
        if (v !== null) expect(Math.abs(data.xs[i] - (model + 1))).toBeLessThanOrEqual(SPREAD);
      }),
    );
  });

  it("draws each median as a bar of two points across the model's slot", () => {
    const bar = data.medianBars[1]
      .map((v, i) => (v === null ? null : [data.xs[i], v]))
      .filter((p) => p !== null);
    expect(bar).toEqual([
      [2 - SPREAD, 850],
      [2 + SPREAD, 850],
    ]);
  });
});
