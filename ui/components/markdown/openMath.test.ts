import { describe, expect, it } from "vitest";
import { openDisplayMath, withOpenMathAsSource } from "./openMath";

describe("an unfinished display formula while streaming", () => {
  it.each([
    { name: "closed on one line", text: "a $$x^2$$ b", open: -1 },
    { name: "closed over lines", text: "$$\n\\frac{a}{b}\n$$\n", open: -1 },
    { name: "opened, not closed", text: "前文\n$$\n\\frac{a}{", open: 3 },
    { name: "second formula open", text: "$$a$$ 和 $$b", open: 8 },
    { name: "inside a code fence", text: "```\n$$\n```\n", open: -1 },
    { name: "escaped dollars", text: "价格 \\$$5", open: -1 },
    { name: "fence inside the open formula", text: "$$\n```", open: 0 },
  ])("$name", ({ text, open }) => {
    expect(openDisplayMath(text)).toBe(open);
  });

  it("shows the open formula's source as literal text and leaves the rest", () => {
    expect(withOpenMathAsSource("**前文**\n$$\n\\frac{a_1}{b")).toBe(
      "**前文**\n\\$\\$\n\\\\frac\\{a\\_1\\}\\{b",
    );
    expect(withOpenMathAsSource("$$x$$")).toBe("$$x$$");
  });
});
