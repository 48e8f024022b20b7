import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CARDS_PER_FRAME,
  CARDS_PER_FRAME_WHILE_TYPING,
  cancelDraw as cancelDrawOf,
  flushDraws,
  queueDraw,
  TYPING_MS,
} from "./drawQueue";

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

  it("gives a card's heavy draw (an answer's end) a frame of its own, in its turn", () => {
    const drawn: string[] = [];
    const cards = Array.from({ length: 4 }, (_, i) => ({ name: `c${i}` }));
    const draws = cards.map((card) => () => drawn.push(card.name));
    // c1 and c2 end (their draws take a whole frame); c0 and c3 still stream.
    const weights = [1, CARDS_PER_FRAME, CARDS_PER_FRAME, 1];
    cards.forEach((card, i) => queueDraw(draws[i], undefined, card, weights[i]));
    const frames: string[][] = [];
    for (let frame = 0; frame < 4; frame++) {
      const before = drawn.length;
      next(); // the task
      frames.push(drawn.slice(before));
      next(); // the frame
    }
    // A live card before the end fills the frame's rest with live cards only; each end goes alone.
    expect(frames).toEqual([["c0", "c3"], ["c1"], ["c2"], []]);
  });

  it("counts a waiting draw by the heaviest weight it was queued with", () => {
    const drawn: string[] = [];
    const cards = Array.from({ length: 2 }, (_, i) => ({ name: `c${i}` }));
    const draws = cards.map((card) => () => drawn.push(card.name));
    queueDraw(draws[0], undefined, cards[0]);
    queueDraw(draws[1], undefined, cards[1]);
    // c1's end comes while its live draw waits: the draw now takes a frame of its own.
    queueDraw(draws[1], undefined, cards[1], CARDS_PER_FRAME);
    next();
    expect(drawn).toEqual(["c0"]);
    next();
    next();
    expect(drawn).toEqual(["c0", "c1"]);
  });
});

describe("drawQueue, while the user types", () => {
  it("draws one live card every other frame after a typed key, and a few a frame again later", () => {
    const drawn: string[] = [];
    const cards = Array.from({ length: 8 }, (_, i) => ({ name: `c${i}` }));
    const draws = cards.map((card) => () => drawn.push(card.name));
    /** What each 16 ms frame drew; every card gets new text before each frame. */
    const framesDrawn = (count: number, weightOfLast = 1) => {
      const frames: string[][] = [];
      for (let frame = 0; frame < count; frame++) {
        cards.forEach((card, i) =>
          queueDraw(draws[i], undefined, card, i === 7 ? weightOfLast : 1),
        );
        const before = drawn.length;
        vi.advanceTimersByTime(16);
        frames.push(drawn.slice(before));
      }
      return frames;
    };
    const box = document.body.appendChild(document.createElement("textarea"));
    // A key that types nothing leaves the cards as they are.
    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    const untouched = framesDrawn(1);
    expect(untouched[0]).toHaveLength(CARDS_PER_FRAME);
    vi.advanceTimersByTime(32);
    box.value = "a";
    box.dispatchEvent(new InputEvent("input", { data: "a", bubbles: true }));
    // The last card ends meanwhile: its end takes no more than a card's share while keys come.
    const typing = framesDrawn(8, CARDS_PER_FRAME);
    expect(typing.filter((frame) => frame.length > 0)).toHaveLength(4);
    for (const [index, frame] of typing.entries()) {
      // A frame that drew is followed by one that did not.
      if (frame.length > 0) expect(typing[index + 1] ?? []).toEqual([]);
      expect(frame.length).toBeLessThanOrEqual(CARDS_PER_FRAME_WHILE_TYPING);
    }
    // In turn: the card that waited longest goes first.
    expect(typing.flat()).toEqual(["c0", "c1", "c2", "c3"]);
    // Once the keys have stopped for a while, a few cards a frame again.
    vi.advanceTimersByTime(TYPING_MS);
    const after = framesDrawn(3);
    for (const frame of after) expect(frame.length).toBeGreaterThan(CARDS_PER_FRAME_WHILE_TYPING);
    for (const draw of draws) cancelDrawOf(draw);
    box.remove();
  });
});
