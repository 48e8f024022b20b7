import { describe, expect, it } from "vitest";
import { emojiIcon } from "./emojiIcon";

describe("emojiIcon", () => {
  it.each([
    ["a symbol with a text form gets the emoji selector", "\u26a1", "\u26a1\ufe0f"],
    ["one that has it keeps it", "\u26a1\ufe0f", "\u26a1\ufe0f"],
    ["an emoji-only character is left", "🤖", "🤖"],
    ["a sequence is left", "👩‍💻", "👩‍💻"],
    ["a letter is left", "A", "A"],
  ])("%s", (_name, icon, drawn) => {
    expect(emojiIcon(icon)).toBe(drawn);
  });
});
