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
    expect(formatTimeOfDay(new Date(2024, 0, 1, 0, 0).getTime())).toBe("00:00");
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
      "a finished answer with average 0 sorts with key 0; a failed one comes last",
      [
        response("failed", { status: "error", currentTps: 12 }),
        response("zero", { status: "done", avgTps: 0, currentTps: 70 }),
      ],
      [
        ["zero", 1],
        ["failed", 2],
      ],
    ],
  ])("%s", (_name, responses, expected) => {
    expect(ranksOf(responses)).toEqual(expected);
  });

  it.each([
    // key, then the expected order and which places are provisional
    ["ttft", ["b", "a", "c", "d"], [false, false, true, false]],
    ["decode", ["a", "b", "c", "d"], [false, true, true, false]],
    ["total", ["a", "b", "c", "d"], [false, true, true, false]],
  ] as const)("%s: running answers rank on their figures so far", (key, order, provisional) => {
    const responses = [
      response("a", { status: "done", ttft: 300, decodeTps: 90, totalTime: 2000 }),
      response("b", { status: "streaming", ttft: 200, decodeTps: 60, totalTokens: 50 }),
      response("c", { status: "pending" }),
      response("d", { status: "error", ttft: 50, decodeTps: 500, totalTime: 10 }),
    ];
    const ranked = rankResponses(responses, key);
    expect(ranked.map((r) => r.response.llmId)).toEqual(order);
    expect(ranked.map((r) => r.isProvisional)).toEqual(provisional);
    expect(ranked.map((r) => r.hasMedal)).toEqual([true, true, true, false]);
  });
});
