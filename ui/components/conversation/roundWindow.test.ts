import { describe, expect, it } from "vitest";
import {
  MAX_DRAWN_ROUNDS,
  OPENING_ROUNDS,
  PAGE_ROUNDS,
  TRIM_SLACK_ROUNDS,
  drawnRange,
  followNewest,
  isAtNewest,
  openWindow,
  showEarlier,
  showLater,
  trimToNewest,
  type RoundWindow,
} from "./roundWindow";

const at = (start: number, end: number | null): RoundWindow => ({ sessionId: "s", start, end });

describe("round window", () => {
  it.each([
    [0, [0, 0]],
    [1, [0, 1]],
    [OPENING_ROUNDS, [0, OPENING_ROUNDS]],
    [2000, [2000 - OPENING_ROUNDS, 2000]],
  ])("a conversation of %i rounds opens drawing its newest ones", (count, range) => {
    const drawn = openWindow("s", count);
    expect(drawnRange(drawn, count)).toEqual(range);
    expect(isAtNewest(drawn, count)).toBe(true);
  });

  it("follows rounds added at the end", () => {
    const drawn = openWindow("s", 3);
    expect(followNewest(drawn, 4)).toBe(drawn);
    expect(drawnRange(drawn, 4)).toEqual([0, 4]);
  });

  it("pages up to the first round, then drops rounds far below", () => {
    const count = 2000;
    let drawn = openWindow("s", count);
    const starts: number[] = [];
    while (drawnRange(drawn, count)[0] > 0) {
      drawn = showEarlier(drawn, count);
      const [start, end] = drawnRange(drawn, count);
      starts.push(start);
      expect(end - start).toBeLessThanOrEqual(MAX_DRAWN_ROUNDS);
    }
    expect(starts[0]).toBe(count - OPENING_ROUNDS - PAGE_ROUNDS);
    expect(drawnRange(drawn, count)).toEqual([0, MAX_DRAWN_ROUNDS]);
    expect(isAtNewest(drawn, count)).toBe(false);
    expect(showEarlier(drawn, count)).toBe(drawn);
  });

  it("pages back down to the newest round, dropping rounds far above, and follows again", () => {
    const count = 200;
    let drawn = at(0, MAX_DRAWN_ROUNDS);
    while (!isAtNewest(drawn, count)) {
      drawn = showLater(drawn, count);
      const [start, end] = drawnRange(drawn, count);
      expect(end - start).toBeLessThanOrEqual(MAX_DRAWN_ROUNDS);
    }
    expect(drawn.end).toBeNull();
    expect(drawnRange(drawn, count)).toEqual([count - MAX_DRAWN_ROUNDS, count]);
    expect(showLater(drawn, count)).toBe(drawn);
    expect(drawnRange(drawn, count + 1)).toEqual([count - MAX_DRAWN_ROUNDS, count + 1]);
  });

  it.each([
    ["far up, newest not drawn", at(10, 50), 200],
    ["following, grown past the limit", at(0, null), MAX_DRAWN_ROUNDS + 1],
  ])("following the newest round from a window %s opens afresh at the end", (_, drawn, count) => {
    expect(followNewest(drawn, count)).toEqual(openWindow("s", count));
  });

  it.each([
    ["a window within the slack", at(200 - OPENING_ROUNDS - TRIM_SLACK_ROUNDS, null), 200, false],
    [
      "a window beyond the slack",
      at(200 - OPENING_ROUNDS - TRIM_SLACK_ROUNDS - 1, null),
      200,
      true,
    ],
    ["a window that does not reach the end", at(100, 140), 200, false],
  ])("back at the end, %s is trimmed: %s", (_, drawn, count, isTrimmed) => {
    const trimmed = trimToNewest(drawn, count);
    if (isTrimmed) expect(drawnRange(trimmed, count)).toEqual([count - OPENING_ROUNDS, count]);
    else expect(trimmed).toBe(drawn);
  });

  it("draws nothing past the rounds there are", () => {
    expect(drawnRange(at(30, 40), 20)).toEqual([20, 20]);
  });
});
