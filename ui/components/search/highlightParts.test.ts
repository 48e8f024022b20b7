import { describe, expect, it } from "vitest";
import { highlightParts } from "./highlightParts";

const shown = (snippet: string, marks: Array<[number, number]>) =>
  highlightParts(snippet, marks)
    .map((p) => (p.isMatch ? `[${p.text}]` : p.text))
    .join("");

describe("highlightParts", () => {
  it.each([
    ["one match", "…关于量子纠缠的回答", [[3, 7]], "…关于[量子纠缠]的回答"],
    [
      "two matches, given out of order",
      "ab ab",
      [
        [3, 5],
        [0, 2],
      ],
      "[ab] [ab]",
    ],
    [
      "overlapping marks are clipped",
      "abcdef",
      [
        [0, 3],
        [2, 5],
      ],
      "[abc][de]f",
    ],
    ["marks past the end are clipped", "abc", [[2, 10]], "ab[c]"],
    [
      "empty and reversed marks show nothing",
      "abc",
      [
        [1, 1],
        [2, 1],
      ],
      "abc",
    ],
    ["no marks", "纯文本", [], "纯文本"],
  ] as Array<[string, string, Array<[number, number]>, string]>)(
    "%s",
    (_, snippet, marks, expected) => {
      expect(shown(snippet, marks)).toBe(expected);
      // No text is ever lost or doubled.
      expect(
        highlightParts(snippet, marks)
          .map((p) => p.text)
          .join(""),
      ).toBe(snippet);
    },
  );
});
