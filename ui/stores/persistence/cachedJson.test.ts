import { describe, expect, it } from "vitest";
import { keepRecordText, recordsWithoutText, stringifyRecords } from "./cachedJson";

function round(id: string, content: string) {
  return {
    id,
    userMessage: `问题 "${id}"\n`,
    timestamp: 1,
    responses: [
      { llmId: "a", content, status: "done", speedDots: [{ color: "#4ade80" }], error: undefined },
      { llmId: "b", content: "😀 \u2028", status: "error", speedDots: [], error: "x" },
    ],
  };
}

function envelope(rounds: unknown[], extra: Record<string, unknown> = {}) {
  return {
    state: {
      sessions: [{ id: "s1", title: "t", createdAt: 1, updatedAt: 2, rounds }, { id: "s2" }],
      currentSessionId: "s1",
      ...extra,
    },
    version: 0,
  };
}

describe("stringifyRecords", () => {
  it.each([
    ["a sessions envelope", envelope([round("r1", "答案"), round("r2", "")])],
    ["an empty session", envelope([])],
    [
      "undefined, functions and symbols",
      envelope([round("r1", "x")], { f: () => 1, u: undefined }),
    ],
    ["holes and undefined in arrays", { state: [1, , undefined, () => 1, null], version: 0 }],
    ["numbers that JSON has no word for", { state: { n: NaN, i: -Infinity, z: -0 }, version: 0 }],
    ["objects with toJSON and dates", { state: { at: new Date(0), j: { toJSON: () => "j" } } }],
    ["no state", { state: undefined, version: 0 }],
    ["deep records below the kept depth", { a: { b: { c: { d: { e: { f: [{ g: 1 }] } } } } } }],
    ["null prototype", { state: Object.assign(Object.create(null) as object, { k: 1 }) }],
    ["a string", "text"],
  ])("writes %s exactly as JSON.stringify", (_name, value) => {
    expect(stringifyRecords(value)).toBe(JSON.stringify(value));
    expect(stringifyRecords(value)).toBe(JSON.stringify(value)); // again, from kept texts
  });

  it("reuses the text of an unchanged round and writes a replaced one anew", () => {
    let reads = 0;
    const old = round("r1", "旧");
    const counted = Object.defineProperty({ ...old }, "userMessage", {
      enumerable: true,
      get: () => {
        reads++;
        return old.userMessage;
      },
    });
    const first = envelope([counted, round("r2", "a")]);
    expect(stringifyRecords(first)).toBe(JSON.stringify(first));
    // The store replaces the changed round and keeps the same object for the others.
    const second = envelope([counted, round("r2", "ab")]);
    const expected = JSON.stringify(second);
    reads = 0;
    expect(stringifyRecords(second)).toBe(expected);
    expect(reads).toBe(0); // the unchanged round's kept text was used
  });

  it("lists the rounds a write would keep, so they can be kept ahead; a later write reads none", () => {
    const first = round("r1", "一");
    const second = round("r2", "二");
    const value = envelope([first, second]);
    const kept: object[] = [...recordsWithoutText(value)];
    // Rounds are the kept records; the session without rounds has nothing deep enough.
    expect(kept).toEqual([first, second]);
    kept.forEach(keepRecordText);
    expect([...recordsWithoutText(value)]).toEqual([]);

    let reads = 0;
    const watched = envelope([
      Object.defineProperty(first, "userMessage", {
        enumerable: true,
        get: () => {
          reads++;
          return "changed behind the kept text";
        },
      }),
      second,
    ]);
    const text = stringifyRecords(watched);
    expect(reads).toBe(0);
    expect(text).toBe(JSON.stringify(envelope([round("r1", "一"), round("r2", "二")])));
  });
});
