import { renderHook } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";
import type { Round } from "../../stores/types";
import { useRoundWindow, type EarlierRounds, type RoundFocus } from "./useRoundWindow";

// The drawn window as the held rounds change under it: rounds read in front or behind, rounds
// let go of in front, another window on the history in their place. The drawn rounds stay the
// same rounds through all but the last.

beforeAll(() => {
  Element.prototype.scrollIntoView = () => {};
});

const round = (n: number): Round => ({
  id: `r${n}`,
  userMessage: `问题 ${n}`,
  timestamp: n,
  responses: [],
});
const rounds = (from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, i) => round(from + i));

interface Props {
  list: readonly Round[];
  hasLater: boolean;
  focus: RoundFocus | null;
}

function renderWindow(initial: Props) {
  const hook = renderHook(
    ({ list, hasLater, focus }: Props) => {
      const earlier: EarlierRounds = {
        hasEarlier: true,
        loadEarlier: () => {},
        hasLater,
        loadLater: () => {},
        focus,
      };
      return useRoundWindow("s", list, "follow", undefined, earlier);
    },
    { initialProps: initial },
  );
  const drawn = (list: readonly Round[]) => {
    const [start, end] = hook.result.current.range;
    return list.slice(start, end).map((r) => r.userMessage);
  };
  return { hook, drawn };
}

describe("the drawn window as the held rounds change", () => {
  it("keeps its rounds when pages arrive behind, then rounds in front go", () => {
    const focus = { roundId: "r40", seq: 1 };
    let list = rounds(25, 54);
    const { hook, drawn } = renderWindow({ list, hasLater: true, focus });
    const opened = drawn(list);
    expect(opened[0]).toBe("问题 40");
    // Newer rounds read behind: not followed, the same rounds drawn.
    list = rounds(25, 84);
    hook.rerender({ list, hasLater: true, focus });
    expect(drawn(list)).toEqual(opened);
    expect(hook.result.current.isAtNewest).toBe(false);
    // Further down (a round asked for below), then rounds far above let go of: the held list
    // now starts at a round it did not have when its front last changed.
    const further = { roundId: "r70", seq: 2 };
    list = rounds(25, 114);
    hook.rerender({ list, hasLater: true, focus: further });
    const moved = drawn(list);
    expect(moved[0]).toBe("问题 70");
    list = rounds(60, 114);
    hook.rerender({ list, hasLater: true, focus: further });
    expect(drawn(list)).toEqual(moved);
  });

  it("opens afresh on another window of the history, at its end once it is the newest", () => {
    const focus = { roundId: "r40", seq: 1 };
    const { hook, drawn } = renderWindow({ list: rounds(25, 54), hasLater: true, focus });
    const newest = rounds(271, 300);
    hook.rerender({ list: newest, hasLater: false, focus });
    expect(drawn(newest).at(-1)).toBe("问题 300");
    expect(hook.result.current.isAtNewest).toBe(true);
  });
});
