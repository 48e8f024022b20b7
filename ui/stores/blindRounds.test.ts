import { describe, expect, it } from "vitest";
import { blindIndexes, blindName, castVote, isSameChoice, letterAt, shuffled } from "./blindRounds";
import { newResponse } from "./sessionRecords";
import type { Round } from "./types";

const round = (ids: string[], extra: Partial<Round> = {}): Round => ({
  id: "r",
  userMessage: "hi",
  timestamp: 0,
  responses: ids.map(newResponse),
  ...extra,
});

/** Returns the given values in turn. */
const sequence = (values: number[]) => {
  let i = 0;
  return () => values[i++];
};

describe("blind rounds", () => {
  // Fisher–Yates from the end: i=2 swaps with floor(r*3), then i=1 with floor(r*2).
  it.each([
    [
      [0, 0],
      ["b", "c", "a"],
    ],
    [
      [0.99, 0.99],
      ["a", "b", "c"],
    ],
    [
      [0.5, 0],
      ["c", "a", "b"],
    ],
  ])("shuffles with draws %j into %j", (draws, expected) => {
    expect(shuffled(["a", "b", "c"], sequence(draws))).toEqual(expected);
  });

  it("gives every order of three about equally often", () => {
    const counts = new Map<string, number>();
    let seed = 1;
    // A fixed linear congruential generator, so the counts are the same on every run.
    const random = () => (seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 2 ** 32;
    for (let i = 0; i < 6000; i++) {
      const key = shuffled(["a", "b", "c"], random).join("");
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    expect(counts.size).toBe(6);
    for (const count of counts.values()) expect(Math.abs(count - 1000)).toBeLessThan(150);
  });

  it.each([
    [0, "A", "模型 A"],
    [2, "C", "模型 C"],
    [25, "Z", "模型 Z"],
    [26, "AA", "模型 AA"],
    [27, "AB", "模型 AB"],
  ])("letter %i is %s", (index, letter, name) => {
    expect(letterAt(index)).toBe(letter);
    expect(blindName(index)).toBe(name);
  });

  it("reads the letter of each answer from the stored order", () => {
    expect(blindIndexes(undefined, ["x", "y", "z"])).toBeNull();
    const indexes = blindIndexes(["z", "x", "y"], ["x", "y", "z"]);
    expect([...indexes!]).toEqual([
      ["z", 0],
      ["x", 1],
      ["y", 2],
    ]);
  });

  it("repairs a damaged order: unknown ids skipped, missing answers appended", () => {
    const damaged = ["gone", "y", 3, "y"];
    expect([...blindIndexes(damaged, ["x", "y", "z"])!]).toEqual([
      ["y", 0],
      ["x", 1],
      ["z", 2],
    ]);
  });

  it("counts a vote as blind only while the names are hidden", () => {
    const hidden = round(["x", "y"], { blindOrder: ["y", "x"] });
    expect(castVote(hidden, { kind: "win", llmId: "x" }, 5)).toEqual({
      kind: "win",
      llmId: "x",
      at: 5,
      isBlind: true,
    });
    expect(castVote({ ...hidden, isRevealed: true }, { kind: "tie" }, 6)).toEqual({
      kind: "tie",
      at: 6,
      isBlind: false,
    });
    expect(castVote(round(["x"]), { kind: "bothBad" }, 7).isBlind).toBe(false);
  });

  it.each([
    [{ kind: "win", llmId: "x" }, { kind: "win", llmId: "x" }, true],
    [{ kind: "win", llmId: "x" }, { kind: "win", llmId: "y" }, false],
    [{ kind: "tie" }, { kind: "tie" }, true],
    [{ kind: "tie" }, { kind: "bothBad" }, false],
  ] as const)("matches vote %j against choice %j: %s", (vote, choice, expected) => {
    expect(isSameChoice({ ...vote, at: 0, isBlind: true }, choice)).toBe(expected);
  });
});
