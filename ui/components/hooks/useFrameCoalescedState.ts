import { startTransition, useEffect, useReducer, useRef } from "react";

interface ReadableStore<S> {
  getState(): S;
  subscribe(listener: () => void): () => void;
}

const nextFrame =
  typeof requestAnimationFrame === "function"
    ? (callback: () => void) => requestAnimationFrame(callback)
    : (callback: () => void) => setTimeout(callback, 16) as unknown as number;
const cancelFrame =
  typeof cancelAnimationFrame === "function"
    ? (handle: number) => cancelAnimationFrame(handle)
    : (handle: number) => clearTimeout(handle);

/**
 * The store's state, redrawn at most once per animation frame. A change after a quiet frame is
 * drawn at once; further changes within the same frame (a fast stream delivers hundreds per
 * second) are folded into one redraw at the next frame. Redraws are transitions, so React renders
 * them in short slices and input, scrolling and painting are never held up behind a long render.
 */
export function useFrameCoalescedState<S>(store: ReadableStore<S>): S {
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const state = store.getState();
  const drawn = useRef(state);
  drawn.current = state;

  useEffect(() => {
    let frame = 0;
    let isDirty = false;
    const draw = () => startTransition(redraw);
    const onFrame = () => {
      if (isDirty) {
        isDirty = false;
        draw();
        frame = nextFrame(onFrame);
      } else {
        frame = 0;
      }
    };
    const onChange = () => {
      if (frame !== 0) {
        isDirty = true;
        return;
      }
      draw();
      frame = nextFrame(onFrame);
    };
    const unsubscribe = store.subscribe(onChange);
    // A change between the render and this subscription is not lost.
    if (store.getState() !== drawn.current) onChange();
    return () => {
      unsubscribe();
      if (frame !== 0) cancelFrame(frame);
    };
  }, [store]);

  return state;
}
