import { beforeEach, describe, expect, it } from "vitest";
import {
  clearTimelines,
  MAX_ANSWERS,
  MAX_POINTS,
  recordPiece,
  startTimeline,
  timelineOf,
} from "./tokenTimelines";

describe("token timelines", () => {
  beforeEach(clearTimelines);

  it("keep the newest answers only", () => {
    for (let i = 0; i <= MAX_ANSWERS; i++) startTimeline(`round-${i}`, "m");
    expect(timelineOf("round-0", "m")).toBeUndefined();
    expect(timelineOf("round-1", "m")).toBeDefined();
    expect(timelineOf(`round-${MAX_ANSWERS}`, "m")).toBeDefined();
  });

  it("a retry starts the answer's timeline afresh and makes it the newest", () => {
    const first = startTimeline("round-a", "m");
    recordPiece(first, 10, 1, "answer");
    for (let i = 1; i < MAX_ANSWERS; i++) startTimeline(`round-${i}`, "m");
    const retried = startTimeline("round-a", "m");
    startTimeline("round-new", "m");
    expect(timelineOf("round-a", "m")).toBe(retried);
    expect(retried.times).toEqual([]);
    expect(timelineOf("round-1", "m")).toBeUndefined();
  });

  it("stop taking points at the bound and say the answer was cut", () => {
    const timeline = startTimeline("round", "m");
    for (let i = 0; i < MAX_POINTS + 5; i++) recordPiece(timeline, i, i, "answer");
    expect(timeline.times).toHaveLength(MAX_POINTS);
    expect(timeline.isCut).toBe(true);
  });
});
