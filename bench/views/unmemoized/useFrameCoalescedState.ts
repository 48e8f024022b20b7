import { useSyncExternalStore } from "react";

// Bench baseline: redraw on every store change, as a plain store subscription would.
export function useFrameCoalescedState<S>(store: {
  getState(): S;
  subscribe(listener: () => void): () => void;
}): S {
  return useSyncExternalStore(store.subscribe, store.getState);
}
