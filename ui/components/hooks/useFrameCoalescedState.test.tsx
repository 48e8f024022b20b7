import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStore } from "zustand/vanilla";
import { useFrameCoalescedState } from "./useFrameCoalescedState";

let now = 0;
let frames: FrameRequestCallback[] = [];
const runFrame = () => act(() => frames.splice(0).forEach((cb) => cb(now)));

beforeEach(() => {
  now = 0;
  frames = [];
  vi.spyOn(performance, "now").mockImplementation(() => now);
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal("cancelAnimationFrame", () => {});
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

/** A counter view whose every render costs `renderCost` ms of the test clock. */
function mountCounter(renderCost = 0) {
  const store = createStore(() => ({ count: 0 }));
  const drawn: number[] = [];
  function Counter() {
    const { count } = useFrameCoalescedState(store);
    drawn.push(count);
    now += renderCost;
    return <span>{count}</span>;
  }
  const view = render(<Counter />);
  drawn.length = 0;
  return { store, drawn, ...view };
}

describe("useFrameCoalescedState", () => {
  it("draws the first change at once and folds the rest of a frame into one redraw", () => {
    const { store, drawn, container } = mountCounter();
    act(() => store.setState({ count: 1 }));
    expect(drawn).toEqual([1]);
    act(() => {
      for (let i = 2; i <= 100; i++) store.setState({ count: i });
    });
    expect(drawn).toEqual([1]);
    runFrame();
    expect(drawn).toEqual([1, 100]);
    expect(container.textContent).toBe("100");
    // A quiet frame ends the run: the next change is drawn at once again.
    runFrame();
    act(() => store.setState({ count: 101 }));
    expect(drawn).toEqual([1, 100, 101]);
  });

  it("waits twice as long as the last redraw took before drawing again", () => {
    const { store, drawn } = mountCounter(40);
    act(() => store.setState({ count: 1 })); // drawn at once; it cost 40 ms
    act(() => store.setState({ count: 2 }));
    now += 30; // 70 ms after the last redraw began: too early
    runFrame();
    expect(drawn).toEqual([1]);
    now += 10; // 80 ms: due
    runFrame();
    expect(drawn).toEqual([1, 2]);
  });
});
