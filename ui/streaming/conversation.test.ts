import { describe, expect, it } from "vitest";
import { newResponse } from "../stores/sessionRecords";
import type { ModelResponse, Round } from "../stores/types";
import { buildHistory } from "./conversation";

// Which answer of each earlier round the next round carries on.

type Outcome = "done" | "stopped" | "stopped-empty" | "error" | "error-text" | "pending";

function answer(llmId: string, outcome: Outcome): ModelResponse {
  const base = newResponse(llmId);
  const content = `${llmId} 的回答`;
  switch (outcome) {
    case "done":
      return { ...base, content, status: "done", totalTime: 900, avgTps: 30 };
    case "stopped":
      return { ...base, content, status: "done", stopped: true };
    case "stopped-empty":
      return { ...base, status: "error", error: "已停止", stopped: true };
    case "error":
      return { ...base, status: "error", error: "HTTP 500: x" };
    case "error-text":
      return { ...base, content, status: "error", error: "流传输错误: reset" };
    case "pending":
      return base;
  }
}

function round(outcomes: Outcome[], chosen?: string): Round {
  return {
    id: `r-${outcomes.join("-")}`,
    userMessage: "问题",
    timestamp: 1,
    responses: outcomes.map((outcome, i) => answer(["A", "B", "C"][i], outcome)),
    ...(chosen !== undefined ? { chosenLlmId: chosen } : {}),
  };
}

describe("the answer a round carries on", () => {
  it.each<{ name: string; outcomes: Outcome[]; chosen?: string; carried: string | null }>([
    { name: "first completed", outcomes: ["error", "done", "done"], carried: "B" },
    { name: "a stopped answer is skipped", outcomes: ["stopped", "done", "done"], carried: "B" },
    { name: "only stopped answers: none", outcomes: ["stopped", "stopped-empty"], carried: null },
    {
      name: "the chosen one, not the first",
      outcomes: ["done", "done"],
      chosen: "B",
      carried: "B",
    },
    { name: "a chosen stopped answer", outcomes: ["done", "stopped"], chosen: "B", carried: "B" },
    {
      name: "a chosen cut-off answer",
      outcomes: ["error-text", "done"],
      chosen: "A",
      carried: "A",
    },
    {
      name: "chosen but empty: default",
      outcomes: ["stopped-empty", "done"],
      chosen: "A",
      carried: "B",
    },
    {
      name: "chosen but retried: default",
      outcomes: ["done", "pending"],
      chosen: "B",
      carried: "A",
    },
    { name: "chosen model gone: default", outcomes: ["done", "done"], chosen: "Z", carried: "A" },
    { name: "errors only: none", outcomes: ["error", "error-text"], carried: null },
  ])("$name", ({ outcomes, chosen, carried }) => {
    const history = buildHistory([round(outcomes, chosen)]);
    if (carried === null) expect(history).toEqual([]);
    else
      expect(history).toEqual([
        { role: "user", content: "问题" },
        { role: "assistant", content: `${carried} 的回答` },
      ]);
  });

  it("keeps each round's own choice across a history", () => {
    const history = buildHistory([
      round(["done", "done"], "B"),
      round(["stopped", "error"]),
      round(["stopped", "done", "done"]),
    ]);
    expect(history.filter((m) => m.role === "assistant").map((m) => m.content)).toEqual([
      "B 的回答",
      "B 的回答",
    ]);
    expect(history).toHaveLength(4);
  });
});
