import { describe, expect, it } from "vitest";
import { foldUpdate, keepFolded, NO_FOLDED_ROUNDS, type FoldedRounds } from "./distantRounds";

const folded = (entries: [string, number][]): FoldedRounds => new Map(entries);

describe("foldUpdate", () => {
  it.each([
    [
      "a far round becomes a block of its height",
      [],
      { roundId: "a", isNear: false, height: 812 },
      10,
      [["a", 812]],
    ],
    ["a near round stays drawn", [], { roundId: "a", isNear: true, height: 812 }, 10, []],
    [
      "a block that comes near is drawn again",
      [["a", 812]],
      { roundId: "a", isNear: true, height: 812 },
      10,
      [],
    ],
    [
      "the newest round is always drawn",
      [],
      { roundId: "new", isNear: false, height: 900 },
      10,
      [],
    ],
    [
      "a short conversation is always drawn",
      [],
      { roundId: "a", isNear: false, height: 812 },
      4,
      [],
    ],
    [
      "a round not laid out keeps no height",
      [],
      { roundId: "a", isNear: false, height: 0 },
      10,
      [],
    ],
    [
      "a block keeps the height it had",
      [["a", 812]],
      { roundId: "a", isNear: false, height: 40 },
      10,
      [["a", 812]],
    ],
  ] as const)("%s", (_case, before, change, roundCount, after) => {
    const next = foldUpdate(folded([...before] as [string, number][]), [change], "new", roundCount);
    expect([...next]).toEqual(after);
  });

  it("hands back the same record when nothing changes", () => {
    const before = folded([["a", 812]]);
    const changes = [
      { roundId: "a", isNear: false, height: 812 },
      { roundId: "b", isNear: true, height: 700 },
    ];
    expect(foldUpdate(before, changes, "new", 10)).toBe(before);
  });
});

describe("keepFolded", () => {
  it("draws again the blocks that left the window or may no longer fold", () => {
    const before = folded([
      ["left", 500],
      ["kept", 600],
      ["newest", 700],
    ]);
    const drawn = new Set(["kept", "newest"]);
    expect([...keepFolded(before, drawn, "newest", 10)]).toEqual([["kept", 600]]);
    expect([...keepFolded(before, drawn, "newest", 3)]).toEqual([]);
    const still = folded([["kept", 600]]);
    expect(keepFolded(still, drawn, "newest", 10)).toBe(still);
    expect(keepFolded(NO_FOLDED_ROUNDS, drawn, "newest", 10)).toBe(NO_FOLDED_ROUNDS);
  });
});
