import { describe, expect, it } from "vitest";
import { opensWithRounds } from "./openingHint";

const round = { id: "r1", userMessage: "你好", timestamp: 1, responses: [] };
const session = (id: string, title: string, rounds: object[]) => ({
  id,
  title,
  createdAt: 1,
  updatedAt: 2,
  rounds,
});
/** A store text as the store writes it. */
const stored = (sessions: object[], currentSessionId: string | null) =>
  JSON.stringify({ state: { sessions, currentSessionId }, version: 1 });

describe("opensWithRounds", () => {
  it.each([
    [
      "the current session has rounds",
      stored([session("a", "新对话", []), session("b", "旧", [round])], "b"),
      true,
    ],
    [
      "the current session is empty, another has rounds",
      stored([session("a", "新对话", []), session("b", "旧", [round])], "a"),
      false,
    ],
    ["no session is current", stored([session("b", "旧", [round])], null), false],
    ["no session has rounds", stored([session("a", "新对话", [])], "a"), false],
    [
      'a title that reads like "rounds":[{',
      stored([session("a", '"rounds":[{', []), session("b", "旧", [round])], "a"),
      false,
    ],
    [
      "the current session is not found: any round counts",
      stored([session("b", "旧", [round])], "gone"),
      true,
    ],
    [
      "fields in another order: any round counts",
      JSON.stringify({
        state: { currentSessionId: "a", sessions: [{ rounds: [round], id: "a" }] },
      }),
      true,
    ],
  ])("%s", (_name, text, expected) => {
    expect(opensWithRounds(text)).toBe(expected);
  });
});
