import { describe, expect, it } from "vitest";
import { response } from "../testing/resetStores";
import { formatDuration, formatTimeOfDay } from "./formatMetrics";
import { rankResponses } from "./rankResponses";

describe("formatDuration", () => {
  it.each([
    [0, "—"],
    [850, "850ms"],
    [999, "999ms"],
    [1000, "1.0s"],
    [1049, "1.0s"],
    [1050, "1.1s"],
    [12345, "12.3s"],
  ])("%i ms reads %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe("formatTimeOfDay", () => {
  it("gives a 24-hour time with two-digit hour and minute", () => {
    expect(formatTimeOfDay(new Date(2024, 0, 1, 9, 5).getTime())).toBe("09:05");
    expect(formatTimeOfDay(new Date(2024, 0, 1, 21, 30).getTime())).toBe("21:30");
  });
});

describe("rankResponses", () => {
  const ranksOf = (responses: ReturnType<typeof response>[]) =>
    rankResponses(responses).map(({ response: r, rank }) => [r.llmId, rank]);

  it.each([
    [
      "a streaming answer faster than a finished one ranks first, pending last",
      [
        response("done", { status: "done", avgTps: 40, currentTps: 90 }),
        response("live", { status: "streaming", currentTps: 55 }),
        response("waiting"),
      ],
      [
        ["live", 1],
        ["done", 2],
        ["waiting", 3],
      ],
    ],
    [
      "all pending keep the order of the models",
      [response("a"), response("b"), response("c")],
      [
        ["a", 1],
        ["b", 2],
        ["c", 3],
      ],
    ],
    [
      "a finished answer with average 0 sorts with key 0, failed ones by their current speed",
      [
        response("zero", { status: "done", avgTps: 0, currentTps: 70 }),
        response("failed", { status: "error", currentTps: 12 }),
      ],
      [
        ["failed", 1],
        ["zero", 2],
      ],
    ],
  ])("%s", (_name, responses, expected) => {
    expect(ranksOf(responses)).toEqual(expected);
  });
});
