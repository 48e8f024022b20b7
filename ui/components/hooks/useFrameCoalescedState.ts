import { useEffect, useLayoutEffect, useReducer, useRef } from "react";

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

/** Longest pause between two redraws while changes keep coming, however slow the machine. */
const MAX_GAP_MS = 250;
/** A redraw not on screen after this long no longer holds back the next one. */
const STALE_REDRAW_MS = 1000;

/**
 * The store's state, redrawn at most once per animation frame. A change after a quiet period is
 * drawn at once; further changes (a fast stream delivers hundreds per second) are folded into one
 * redraw at a later frame. A redraw is an ordinary update that React finishes in one go: the
 * expensive part of a streamed round, its answers' Markdown, is drawn apart from it, answer by
 * answer (see markdown/drawQueue), so a redraw stays short. (Redraws as transitions were worse:
 * while streams ran, a transition rarely finished before the next began, and after five seconds
 * React rendered all the waiting work at once, in one task of several hundred ms.) A new redraw
 * starts only once the previous one is on screen; when a redraw took long to reach the screen, the
 * next one waits twice that long (up to 250 ms), so a slow machine draws less often instead of
 * falling behind.
 */
export function useFrameCoalescedState<S>(store: ReadableStore<S>): S {
  const [drawCount, redraw] = useReducer((count: number) => count + 1, 0);
  const state = store.getState();
  const drawn = useRef(state);
  drawn.current = state;
  const pacing = useRef({ requestedAt: 0, lastCost: 0 });

  useLayoutEffect(() => {
    const { requestedAt } = pacing.current;
    if (requestedAt > 0) pacing.current.lastCost = performance.now() - requestedAt;
    pacing.current.requestedAt = 0;
  }, [drawCount]);

  useEffect(() => {
    let frame = 0;
    let isDirty = false;
    let lastDrawAt = 0;
    const draw = () => {
      isDirty = false;
      lastDrawAt = performance.now();
      pacing.current.requestedAt = lastDrawAt;
      redraw();
    };
    const onFrame = () => {
      if (!isDirty) {
        frame = 0;
        return;
      }
      const now = performance.now();
      const { requestedAt, lastCost } = pacing.current;
      const isPreviousShown = requestedAt === 0 || now - requestedAt > STALE_REDRAW_MS;
      if (isPreviousShown && now - lastDrawAt >= Math.min(2 * lastCost, MAX_GAP_MS)) draw();
      frame = nextFrame(onFrame);
    };
    const onChange = () => {
      isDirty = true;
      if (frame !== 0) return;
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
