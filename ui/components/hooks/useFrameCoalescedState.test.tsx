import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createStore } from "zustand/vanilla";
import { useFrameCoalescedState } from "./useFrameCoalescedState";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("useFrameCoalescedState", () => {
  it("draws the first change at once and folds the rest of a frame into one redraw", () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", () => {});
    const runFrame = () => act(() => frames.splice(0).forEach((cb) => cb(0)));

    const store = createStore(() => ({ count: 0 }));
    const drawn: number[] = [];
    function Counter() {
      const { count } = useFrameCoalescedState(store);
      drawn.push(count);
      return <span>{count}</span>;
    }
    const { container } = render(<Counter />);
    drawn.length = 0;

    act(() => store.setState({ count: 1 }));
    expect(drawn).toEqual([1]);
    act(() => {
      for (let i = 2; i <= 100; i++) store.setState({ count: i });
    });
    expect(drawn).toEqual([1]);
    runFrame();
    expect(drawn).toEqual([1, 100]);
    expect(container.textContent).toBe("100");
    // A quiet frame ends the window: the next change is drawn at once again.
    runFrame();
    act(() => store.setState({ count: 101 }));
    expect(drawn).toEqual([1, 100, 101]);
  });
});
