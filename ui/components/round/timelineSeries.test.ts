import { describe, expect, it } from "vitest";
import type { TokenTimeline } from "../../streaming/tokenTimelines";
import { timelineSeries } from "./timelineSeries";

const timeline = (points: Array<[number, number, "reasoning" | "answer"]>): TokenTimeline => ({
  times: points.map((p) => p[0]),
  tokens: points.map((p) => p[1]),
  kinds: points.map((p) => p[2]),
  isCut: false,
});

describe("timelineSeries", () => {
  it("starts at the request, steps per point and holds flat to the end", () => {
    const series = timelineSeries(
      timeline([
        [200, 2, "answer"],
        [250, 4, "answer"],
        [900, 6, "answer"], // a pause of 650 ms: one long flat step before it
      ]),
      1000,
    );
    expect(series.xs).toEqual([0, 200, 250, 900, 1000]);
    expect(series.answer).toEqual([0, 2, 4, 6, 6]);
    expect(series.reasoning).toEqual([null, null, null, null, null]);
  });

  it("hands over from reasoning to answer without a break", () => {
    const series = timelineSeries(
      timeline([
        [100, 1.5, "reasoning"],
        [150, 3, "reasoning"],
        [400, 5, "answer"],
      ]),
    );
    expect(series.xs).toEqual([0, 100, 150, 400]);
    expect(series.reasoning).toEqual([0, 1.5, 3, null]);
    expect(series.answer).toEqual([null, null, 3, 5]);
  });

  it("keeps x strictly increasing when pieces share a time", () => {
    const series = timelineSeries(
      timeline([
        [100, 1, "reasoning"],
        [100, 2, "answer"],
      ]),
    );
    expect(series.xs[2]).toBeGreaterThan(series.xs[1]);
    expect(series.answer).toEqual([null, 1, 2]);
  });
});
