import { act, cleanup, render } from "@testing-library/react";
import { useLayoutEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { drawInViewNow } from "./drawQueue";
import { useQueuedText } from "./useQueuedText";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Runs the task the draw queue has posted (and not the one that task posts in turn). */
const nextTask = () => act(() => vi.runOnlyPendingTimers());

/** Answers whose every draw costs `drawCost` ms of the test clock; `drawn` lists what they drew. */
function mountAnswers(names: string[], drawCost = 0) {
  let now = 0;
  vi.spyOn(performance, "now").mockImplementation(() => now);
  const drawn: (string | null)[] = [];
  function Answer({ text }: { text: string }) {
    const shown = useQueuedText(text);
    drawn.push(shown);
    now += drawCost;
    return <p>{shown}</p>;
  }
  const view = (texts: string[]) => (
    <>
      {names.map((name, i) => (
        <Answer key={name} text={texts[i]} />
      ))}
    </>
  );
  const result = render(view(names));
  drawn.length = 0;
  return { drawn, update: (texts: string[]) => result.rerender(view(texts)), ...result };
}

describe("useQueuedText", () => {
  it("shows the first text at once and draws later text in a task of its own, newest only", () => {
    const { drawn, update, container } = mountAnswers(["a", "b"]);
    expect(container.textContent).toBe("ab");
    update(["a1", "b1"]);
    update(["a12", "b12"]);
    // The redraws that brought the text did not draw it.
    expect(container.textContent).toBe("ab");
    drawn.length = 0;
    nextTask();
    expect(container.textContent).toBe("a12b12");
    expect(drawn).toEqual(["a12", "b12"]);
    nextTask();
    expect(drawn).toEqual(["a12", "b12"]);
  });

  it("draws answers in turn until the frame's time budget is spent, the rest after the next frame", () => {
    const { drawn, update, container } = mountAnswers(["a", "b", "c"], 5);
    update(["a1", "b1", "c1"]);
    nextTask(); // 5 ms, then 10 ms: the budget is spent after the second answer
    expect(container.textContent).toBe("a1b1c");
    // New text for the first answer while the third still waits: the third goes first.
    update(["a12", "b1", "c1"]);
    nextTask(); // the next frame
    expect(container.textContent).toBe("a1b1c");
    drawn.length = 0;
    nextTask();
    expect(drawn).toEqual(["c1", "a12"]);
    expect(container.textContent).toBe("a12b1c1");
  });

  it("holds a deferred first text until its turn, or draws it at once when its answer is on screen", () => {
    const onScreen = new Set(["b"]);
    const drawnOrder: string[] = [];
    function Answer({ name }: { name: string }) {
      const shown = useQueuedText(`${name}-text`, true, () => onScreen.has(name));
      if (shown !== null && !drawnOrder.includes(name)) drawnOrder.push(name);
      return <p>{shown ?? "…"}</p>;
    }
    function Opening() {
      // What a conversation does once laid out: draw what is on screen before the paint.
      useLayoutEffect(drawInViewNow, []);
      return ["a", "b", "c"].map((name) => <Answer key={name} name={name} />);
    }
    const { container } = render(<Opening />);
    // Only the answer on screen was drawn before the first paint; the others wait, in order.
    expect(container.textContent).toBe("…b-text…");
    act(() => vi.runAllTimers());
    expect(container.textContent).toBe("a-textb-textc-text");
    expect(drawnOrder).toEqual(["b", "a", "c"]);
  });
});
