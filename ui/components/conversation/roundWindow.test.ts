import { describe, expect, it } from "vitest";
import {
  MAX_DRAWN_ROUNDS,
  OPENING_CARDS,
  OPENING_ROUNDS,
  PAGE_ROUNDS,
  TRIM_SLACK_ROUNDS,
  drawnRange,
  firstFrameStart,
  followNewest,
  isAtNewest,
  openWindow,
  openingStart,
  showEarlier,
  showLater,
  trimToNewest,
  type RoundShape,
  type RoundWindow,
} from "./roundWindow";

const at = (start: number, end: number | null): RoundWindow => ({ sessionId: "s", start, end });
/** `count` rounds of `cards` answers each. */
const rounds = (count: number, cards = 1): RoundShape[] =>
  Array.from({ length: count }, () => ({ responses: Array.from({ length: cards }) }));

describe("round window", () => {
  it.each([
    ["no rounds", rounds(0), 0],
    ["fewer rounds than it opens with", rounds(2), 0],
    ["a few rounds of many answers", rounds(OPENING_ROUNDS, 8), 0],
    ["rounds of one answer", rounds(2000), 2000 - OPENING_ROUNDS],
    ["rounds of three answers", rounds(200, 3), 200 - Math.ceil(OPENING_CARDS / 3)],
    ["rounds of eight answers", rounds(200, 8), 199],
    ["rounds whose models were all deleted", rounds(200, 0), 200 - OPENING_ROUNDS],
  ])("a conversation of %s opens drawing its newest ones", (_, list, start) => {
    expect(openingStart(list)).toBe(start);
    const drawn = openWindow("s", list);
    expect(drawnRange(drawn, list.length)).toEqual([start, list.length]);
    expect(isAtNewest(drawn, list.length)).toBe(true);
  });

  it.each([
    ["a window opened at the end of a long conversation", at(197, null), 200, 199],
    ["a conversation of one round", at(0, null), 1, 0],
    ["a conversation without rounds", at(0, null), 0, 0],
    ["a window far back (a round asked for)", at(40, 50), 200, 40],
  ])("the first frame of %s draws from its newest round", (_, drawn, count, start) => {
    expect(firstFrameStart(drawn, count)).toBe(start);
  });

  it("follows rounds added at the end", () => {
    const drawn = openWindow("s", rounds(3));
    expect(followNewest(drawn, rounds(4))).toBe(drawn);
    expect(drawnRange(drawn, 4)).toEqual([0, 4]);
  });

  it("pages up to the first round, then drops rounds far below", () => {
    const list = rounds(2000);
    let drawn = openWindow("s", list);
    const starts: number[] = [];
    while (drawnRange(drawn, list.length)[0] > 0) {
      drawn = showEarlier(drawn, list);
      const [start, end] = drawnRange(drawn, list.length);
      starts.push(start);
      expect(end - start).toBeLessThanOrEqual(MAX_DRAWN_ROUNDS);
    }
    expect(starts[0]).toBe(list.length - OPENING_ROUNDS - PAGE_ROUNDS);
    expect(drawnRange(drawn, list.length)).toEqual([0, MAX_DRAWN_ROUNDS]);
    expect(isAtNewest(drawn, list.length)).toBe(false);
    expect(showEarlier(drawn, list)).toBe(drawn);
  });

  it("pages back down to the newest round, dropping rounds far above, and follows again", () => {
    const list = rounds(200);
    let drawn = at(0, MAX_DRAWN_ROUNDS);
    while (!isAtNewest(drawn, list.length)) {
      drawn = showLater(drawn, list);
      const [start, end] = drawnRange(drawn, list.length);
      expect(end - start).toBeLessThanOrEqual(MAX_DRAWN_ROUNDS);
    }
    expect(drawn.end).toBeNull();
    expect(drawnRange(drawn, 200)).toEqual([200 - MAX_DRAWN_ROUNDS, 200]);
    expect(showLater(drawn, list)).toBe(drawn);
    expect(drawnRange(drawn, 201)).toEqual([200 - MAX_DRAWN_ROUNDS, 201]);
  });

  it.each([
    ["far up, newest not drawn", at(10, 50), 200],
    ["following, grown past the limit", at(0, null), MAX_DRAWN_ROUNDS + 1],
  ])("following the newest round from a window %s opens afresh at the end", (_, drawn, count) => {
    expect(followNewest(drawn, rounds(count))).toEqual(openWindow("s", rounds(count)));
  });

  const opening = 200 - OPENING_ROUNDS;
  it.each([
    ["a window within the slack", at(opening - TRIM_SLACK_ROUNDS, null), false],
    ["a window beyond the slack", at(opening - TRIM_SLACK_ROUNDS - 1, null), true],
    ["a window that does not reach the end", at(100, 140), false],
  ])("back at the end, %s is trimmed: %s", (_, drawn, isTrimmed) => {
    const trimmed = trimToNewest(drawn, rounds(200));
    if (isTrimmed) expect(drawnRange(trimmed, 200)).toEqual([opening, 200]);
    else expect(trimmed).toBe(drawn);
  });

  it("draws nothing past the rounds there are", () => {
    expect(drawnRange(at(30, 40), 20)).toEqual([20, 20]);
  });
});
