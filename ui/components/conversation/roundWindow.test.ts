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
    const window = openWindow("s", count);
    expect(drawnRange(window, count)).toEqual(range);
    expect(isAtNewest(window, count)).toBe(true);
  });

  it("follows rounds added at the end", () => {
    const window = openWindow("s", 3);
    expect(followNewest(window, 4)).toBe(window);
    expect(drawnRange(window, 4)).toEqual([0, 4]);
  });

  it("pages up to the first round, then drops rounds far below", () => {
    const count = 2000;
    let window = openWindow("s", count);
    const starts: number[] = [];
    while (drawnRange(window, count)[0] > 0) {
      window = showEarlier(window, count);
      const [start, end] = drawnRange(window, count);
      starts.push(start);
      expect(end - start).toBeLessThanOrEqual(MAX_DRAWN_ROUNDS);
    }
    expect(starts[0]).toBe(count - OPENING_ROUNDS - PAGE_ROUNDS);
    expect(drawnRange(window, count)).toEqual([0, MAX_DRAWN_ROUNDS]);
    expect(isAtNewest(window, count)).toBe(false);
    expect(showEarlier(window, count)).toBe(window);
  });

  it("pages back down to the newest round, dropping rounds far above, and follows again", () => {
    const count = 200;
    let window = at(0, MAX_DRAWN_ROUNDS);
    while (!isAtNewest(window, count)) {
      window = showLater(window, count);
      const [start, end] = drawnRange(window, count);
      expect(end - start).toBeLessThanOrEqual(MAX_DRAWN_ROUNDS);
    }
    expect(window.end).toBeNull();
    expect(drawnRange(window, count)).toEqual([count - MAX_DRAWN_ROUNDS, count]);
    expect(showLater(window, count)).toBe(window);
    expect(drawnRange(window, count + 1)).toEqual([count - MAX_DRAWN_ROUNDS, count + 1]);
  });

  it.each([
    ["far up, newest not drawn", at(10, 50), 200],
    ["following, grown past the limit", at(0, null), MAX_DRAWN_ROUNDS + 1],
  ])("following the newest round from a window %s opens afresh at the end", (_, window, count) => {
    expect(followNewest(window, count)).toEqual(openWindow("s", count));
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
  ])("back at the end, %s is trimmed: %s", (_, window, count, isTrimmed) => {
    const trimmed = trimToNewest(window, count);
    if (isTrimmed) expect(drawnRange(trimmed, count)).toEqual([count - OPENING_ROUNDS, count]);
    else expect(trimmed).toBe(window);
  });

  it("draws nothing past the rounds there are", () => {
    expect(drawnRange(at(30, 40), 20)).toEqual([20, 20]);
  });
});
