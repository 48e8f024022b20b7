import { describe, expect, it } from "vitest";
import type { BenchRun, RunSample } from "../stores/types";
import {
  bestOf,
  figureStats,
  median,
  nearestRank,
  runProgress,
  runStatistics,
  timeLeftMs,
} from "./runStatistics";

describe("median and nearest-rank percentile", () => {
  it.each([
    [[7], 7],
    [[1, 2], 1.5],
    [[1, 2, 3], 2],
    [[1, 2, 3, 4], 2.5],
    [[5, 5, 5, 9], 5],
    [[1, 1, 100], 1],
  ])("median of %j is %d", (sorted, expected) => {
    expect(median(sorted)).toBe(expected);
  });

  // Nearest rank: the smallest value with at least p % of the values at or below it.
  it.each([
    [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 90, 9],
    [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11], 90, 10],
    [
      [10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180, 190, 200],
      90,
      180,
    ],
    [[3, 3, 3, 3, 3, 3, 3, 3, 3, 8], 90, 3],
    [[3, 3, 3, 3, 3, 3, 3, 3, 8, 8], 90, 8],
    [[42], 90, 42],
    [[1, 2, 3, 4], 50, 2],
  ])("p%2$d of %1$j is %3$d", (sorted, p, expected) => {
    expect(nearestRank(sorted, p)).toBe(expected);
  });
});

describe("figureStats", () => {
  it("has nothing to say without values", () => {
    expect(figureStats([])).toBeNull();
  });

  it("gives N = 1 as its own median, minimum and maximum, without p90", () => {
    expect(figureStats([412])).toEqual({ median: 412, p90: null, min: 412, max: 412, n: 1 });
  });

  it("sorts before it summarises and keeps ties", () => {
    expect(figureStats([9, 1, 5, 5])).toEqual({ median: 5, p90: null, min: 1, max: 9, n: 4 });
  });

  it.each([
    [9, null],
    [10, 9],
  ])("with %d values gives p90 %s", (count, p90) => {
    const values = Array.from({ length: count }, (_, i) => count - i); // descending on purpose
    expect(figureStats(values)?.p90).toBe(p90);
  });
});

function sample(llmId: string, repetition: number, figures: Partial<RunSample> = {}): RunSample {
  return {
    repetition,
    llmId,
    startedAt: 1_000_000 + repetition * 1000,
    status: "done",
    ttft: 200,
    answerTtft: 200,
    decodeTps: 60,
    avgTps: 50,
    totalTime: 800,
    outputTokens: 40,
    isEstimated: false,
    ...figures,
  };
}

function run(samples: RunSample[], warmup = false, repetitions = 3): BenchRun {
  return {
    id: "run",
    message: "你好",
    startedAt: 1_000_000,
    options: { repetitions, mode: "together", pauseMs: 0, warmup },
    models: [
      { llmId: "a", name: "A", model: "sim", host: "127.0.0.1:1" },
      { llmId: "b", name: "B", model: "sim-slow", host: "127.0.0.1:1" },
    ],
    status: "done",
    samples,
    texts: [],
  };
}

describe("runStatistics", () => {
  it("leaves errors out of every figure and counts them", () => {
    const stats = runStatistics(
      run([
        sample("a", 1, { ttft: 100 }),
        sample("a", 2, { status: "error", ttft: 5, error: "HTTP 500: x" }),
        sample("a", 3, { ttft: 300 }),
      ]),
    );
    const a = stats[0];
    expect(a.errors).toBe(1);
    expect(a.repetitions).toBe(3);
    expect(a.figures.ttft).toEqual({ median: 200, p90: null, min: 100, max: 300, n: 2 });
  });

  it("leaves the warm-up repetition out entirely", () => {
    const stats = runStatistics(
      run(
        [
          sample("a", 0, { ttft: 5000, status: "error" }),
          sample("a", 1, { ttft: 100 }),
          sample("a", 2, { ttft: 120 }),
        ],
        true,
      ),
    );
    expect(stats[0].errors).toBe(0);
    expect(stats[0].repetitions).toBe(2);
    expect(stats[0].figures.ttft?.max).toBe(120);
  });

  it("takes each speed's median from the speeds, not from a median time", () => {
    // Speeds 100, 20 and 40 tokens/s: their median is 40, while the median tokens (80) over
    // the median time (1000 ms) would say 80.
    const stats = runStatistics(
      run([
        sample("a", 1, { avgTps: 100, totalTime: 1000, outputTokens: 100 }),
        sample("a", 2, { avgTps: 20, totalTime: 500, outputTokens: 10 }),
        sample("a", 3, { avgTps: 40, totalTime: 2000, outputTokens: 80 }),
      ]),
    );
    expect(stats[0].figures.avgTps?.median).toBe(40);
    expect(stats[0].figures.totalTime?.median).toBe(1000);
  });

  it("counts a figure only where a repetition had it", () => {
    const stats = runStatistics(
      run([sample("a", 1, { decodeTps: undefined }), sample("a", 2, { decodeTps: 70 })]),
    );
    expect(stats[0].figures.decodeTps).toEqual({ median: 70, p90: null, min: 70, max: 70, n: 1 });
    expect(stats[1].figures.ttft).toBeNull();
  });

  it("marks estimated token counts", () => {
    const stats = runStatistics(run([sample("a", 1, { isEstimated: true }), sample("b", 1)]));
    expect(stats.map((s) => s.hasEstimatedTokens)).toEqual([true, false]);
  });
});

describe("bestOf", () => {
  const stats = runStatistics(
    run([
      sample("a", 1, { ttft: 100, avgTps: 50, outputTokens: 10 }),
      sample("b", 1, { ttft: 900, avgTps: 50, outputTokens: 90 }),
    ]),
  );

  it.each([
    ["ttft", ["a"]],
    ["avgTps", ["a", "b"]],
    ["outputTokens", []],
  ] as const)("for %s marks %j", (figure, expected) => {
    expect([...bestOf(stats, figure)].sort()).toEqual(expected);
  });

  it("marks nothing when only one model has a value", () => {
    const single = runStatistics(run([sample("a", 1)]));
    expect(bestOf(single, "ttft").size).toBe(0);
  });
});

describe("progress", () => {
  it("counts the warm-up among the repetitions to run and estimates the time left", () => {
    const r = run(
      [
        sample("a", 0, { startedAt: 1_000_000, totalTime: 2000 }),
        sample("b", 0, { startedAt: 1_000_000, totalTime: 1000 }),
      ],
      true,
      3,
    );
    expect(runProgress(r)).toEqual({ completed: 1, total: 4 });
    expect(timeLeftMs(r)).toBe(3 * 2000);
    expect(timeLeftMs(run([]))).toBeNull();
  });
});
