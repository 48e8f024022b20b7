import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CARDS_PER_FRAME, flushDraws, queueDraw } from "./drawQueue";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  flushDraws();
  vi.runAllTimers();
  vi.useRealTimers();
});

/** Runs the task or frame the queue waits for (and not what that one posts in turn). */
const next = () => vi.runOnlyPendingTimers();

describe("drawQueue, live cards", () => {
  it("draws a few cards a frame, in turn: those held back go first after the frame", () => {
    const drawn: string[] = [];
    const cards = Array.from({ length: CARDS_PER_FRAME + 2 }, (_, i) => ({ name: `c${i}` }));
    const draws = cards.map((card) => () => drawn.push(card.name));
    cards.forEach((card, i) => queueDraw(draws[i], undefined, card));
    next();
    expect(drawn).toEqual(cards.slice(0, CARDS_PER_FRAME).map((c) => c.name));
    // New text for the first card while the last two wait: they keep their turn.
    queueDraw(draws[0], undefined, cards[0]);
    next(); // the frame
    next();
    expect(drawn.slice(CARDS_PER_FRAME)).toEqual(["c3", "c4", "c0"]);
  });

  it("lets a card drawn this frame draw again, and draws that belong to no card", () => {
    const drawn: string[] = [];
    const cards = Array.from({ length: CARDS_PER_FRAME + 1 }, (_, i) => ({ name: `c${i}` }));
    const textOfFirst = () => drawn.push("c0 text");
    const draws = cards.map((card) => () => {
      drawn.push(card.name);
      // What drawing a card does: its answer's text queues a draw of the same card.
      if (card === cards[0]) queueDraw(textOfFirst, undefined, card);
    });
    cards.forEach((card, i) => queueDraw(draws[i], undefined, card));
    const stored = () => drawn.push("stored answer");
    queueDraw(stored);
    next();
    expect(drawn).toEqual([
      ...cards.slice(0, CARDS_PER_FRAME).map((c) => c.name),
      "stored answer",
      "c0 text",
    ]);
    next();
    next();
    expect(drawn.at(-1)).toBe(`c${CARDS_PER_FRAME}`);
  });
});
