import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import {
  ALWAYS_DRAWN_ROUNDS,
  DRAWN_MARGIN,
  NO_FOLDED_ROUNDS,
  foldUpdate,
  keepFolded,
  type FoldedRounds,
} from "./distantRounds";
import { ROUND_SLOT_ATTRIBUTE } from "./useRoundWindow";

function findSlot(area: HTMLElement, roundId: string): Element | null {
  return area.querySelector(`[${ROUND_SLOT_ATTRIBUTE}="${CSS.escape(roundId)}"]`);
}

/** The first round slot that reaches into the visible part, and where its top stands. */
function firstVisibleSlot(area: HTMLElement, visibleTop: number) {
  for (const slot of area.querySelectorAll(`[${ROUND_SLOT_ATTRIBUTE}]`)) {
    const box = slot.getBoundingClientRect();
    if (box.bottom > visibleTop) {
      return { roundId: slot.getAttribute(ROUND_SLOT_ATTRIBUTE) ?? "", top: box.top - visibleTop };
    }
  }
  return null;
}

interface FoldState {
  sessionId: string;
  folded: FoldedRounds;
}

/**
 * Which of the drawn rounds are shown as empty blocks because they are far from the view (see
 * distantRounds). Every round slot in the scroll area is watched; a round that comes near again
 * is drawn in the same frame, and when it was above the visible part the round in view is put
 * back where it stood, so what the user looks at stays put.
 */
export function useDistantRounds(
  scrollArea: RefObject<HTMLDivElement | null>,
  sessionId: string,
  drawnIds: readonly string[],
  newestRoundId: string | undefined,
  roundCount: number,
): FoldedRounds {
  const [state, setState] = useState<FoldState>({ sessionId, folded: NO_FOLDED_ROUNDS });
  // Another session starts with every round drawn; rounds that left the window or may no longer
  // fold (the newest, a short conversation) are drawn again, in the same render.
  let current = state;
  if (current.sessionId !== sessionId) current = { sessionId, folded: NO_FOLDED_ROUNDS };
  const drawn = new Set(drawnIds);
  const kept = keepFolded(current.folded, drawn, newestRoundId, roundCount);
  if (kept !== current.folded) current = { sessionId, folded: kept };
  if (current !== state) setState(current);

  const latest = useRef({ sessionId, newestRoundId, roundCount, folded: current.folded });
  useLayoutEffect(() => {
    latest.current = { sessionId, newestRoundId, roundCount, folded: current.folded };
  });
  /** The round the user looks at and where it stood, while rounds above it are drawn again. */
  const anchor = useRef<{ roundId: string; top: number } | null>(null);
  const observer = useRef<IntersectionObserver | null>(null);
  const observed = useRef(new Set<Element>());

  // One observer per session and per change of what may fold; observing a slot anew reports
  // where it is now, so rounds that became foldable far from the view fold at once.
  const isLong = roundCount > ALWAYS_DRAWN_ROUNDS;
  useEffect(() => {
    const area = scrollArea.current;
    if (!area || typeof IntersectionObserver !== "function") return;
    const watch = new IntersectionObserver(
      (entries) => {
        const visibleTop = area.getBoundingClientRect().top;
        const changes = entries.map((entry) => ({
          roundId: entry.target.getAttribute(ROUND_SLOT_ATTRIBUTE) ?? "",
          isNear: entry.isIntersecting,
          height: entry.boundingClientRect.height,
          isAbove: entry.boundingClientRect.top < visibleTop,
        }));
        const { sessionId: forSession, newestRoundId: newest, roundCount: count } = latest.current;
        const isRedrawnAbove = changes.some(
          (change) => change.isNear && change.isAbove && latest.current.folded.has(change.roundId),
        );
        const tookAnchor = isRedrawnAbove && anchor.current === null;
        if (tookAnchor) anchor.current = firstVisibleSlot(area, visibleTop);
        setState((previous) => {
          const folded =
            previous.sessionId === forSession
              ? foldUpdate(previous.folded, changes, newest, count)
              : previous.folded;
          if (folded !== previous.folded) return { sessionId: forSession, folded };
          // Nothing is drawn again after all: no correction is to follow.
          if (tookAnchor) anchor.current = null;
          return previous;
        });
      },
      { root: area, rootMargin: DRAWN_MARGIN },
    );
    observer.current = watch;
    observed.current = new Set(area.querySelectorAll(`[${ROUND_SLOT_ATTRIBUTE}]`));
    for (const slot of observed.current) watch.observe(slot);
    return () => {
      watch.disconnect();
      observer.current = null;
    };
  }, [scrollArea, sessionId, newestRoundId, isLong]);

  // New slots are watched, removed ones let go, after every commit.
  useLayoutEffect(() => {
    const area = scrollArea.current;
    const watch = observer.current;
    if (!area || !watch) return;
    const slots = new Set(area.querySelectorAll(`[${ROUND_SLOT_ATTRIBUTE}]`));
    for (const element of observed.current) {
      if (!slots.has(element)) {
        watch.unobserve(element);
        observed.current.delete(element);
      }
    }
    for (const element of slots) {
      if (!observed.current.has(element)) {
        watch.observe(element);
        observed.current.add(element);
      }
    }
  });

  // A round drawn again above the visible part is seldom exactly its block's height; the round in
  // view goes back to where it stood (measured after the browser clamped the scroll position).
  useLayoutEffect(() => {
    const area = scrollArea.current;
    const held = anchor.current;
    anchor.current = null;
    if (!area || !held) return;
    const slot = findSlot(area, held.roundId);
    if (!slot) return;
    const moved = slot.getBoundingClientRect().top - area.getBoundingClientRect().top - held.top;
    if (moved !== 0) area.scrollTop += moved;
  }, [current.folded, scrollArea]);

  return current.folded;
}
