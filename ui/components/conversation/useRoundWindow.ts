import {
  startTransition,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type Ref,
  type RefCallback,
  type RefObject,
} from "react";
import { flushSync } from "react-dom";
import type { Round } from "../../stores/types";
import { drawInViewNow } from "../markdown/drawQueue";
import {
  PAGE_ROUNDS,
  firstFrameStart,
  openingStart,
  drawnRange,
  followNewest,
  isAtNewest,
  openWindow,
  showEarlier,
  showLater,
  trimToNewest,
  type RoundWindow,
} from "./roundWindow";

/** How far outside the visible area the next page starts loading. */
const LOAD_MARGIN_PX = 1000;
/** The end must stay in view this long before rounds far above are dropped (a smooth scroll to
 * the end has settled by then, and a quick glance at the end does not drop anything). */
const TRIM_DELAY_MS = 500;

/** Rounds drawn from a round asked for onwards. */
const MAX_DRAWN_ROUNDS_AT_FOCUS = 10;
/**
 * Held rounds beyond the drawn ones on either side past which the far side is let go of, and
 * how many of them stay: the page holds a bounded window however far the user scrolls.
 */
export const MAX_HELD_BEYOND_DRAWN = 60;
export const HELD_BEYOND_DRAWN = 30;

/** Attribute on the element that holds one drawn round; its value is the round's id. */
export const ROUND_SLOT_ATTRIBUTE = "data-round-slot";

interface WindowState {
  window: RoundWindow;
  /** Changes whenever the window opens afresh at the end; the view then jumps there. */
  openings: number;
  followKey: unknown;
  /** The first round of the list the window's indices count from. */
  firstRoundId: string | undefined;
  /** That list (to find where its rounds went when rounds arrive or go in front). */
  list: readonly Round[];
  /** The round asked for last (a search hit), once it has been put in the window. */
  focused: RoundFocus | null;
}

/** A round to show, asked for from outside the conversation (a search hit); `seq` asks again. */
export interface RoundFocus {
  roundId: string;
  seq: number;
}

/** What the window does beyond the rounds the page holds. */
export interface EarlierRounds {
  /** Older rounds exist than the first one held. */
  hasEarlier: boolean;
  /** Reads the next page of them; they arrive in front of `rounds`. */
  loadEarlier(): void;
  /**
   * Lets go of held rounds in front of the round `firstKeptId` (back at the end, they are far
   * from view); nothing goes when that round is no longer held.
   */
  releaseEarlier?(firstKeptId: string): void;
  /** Newer rounds exist than the last one held (the held rounds are a window far back). */
  hasLater?: boolean;
  /** Reads the next page of them; they arrive behind `rounds`. */
  loadLater?(): void;
  /** Lets go of held rounds behind the round `lastKeptId` (far below the view), if held. */
  releaseLater?(lastKeptId: string): void;
  /** Brings the newest rounds back in place of a window far back (the view is to follow them). */
  loadNewest?(): void;
  focus?: RoundFocus | null;
}

/**
 * How far a window opened at the end has been drawn: `roundId` is its first drawn round while
 * rounds above it are still to come (one a frame), null once it is drawn whole.
 */
interface OpeningSteps {
  openings: number;
  roundId: string | null;
}

interface Anchor {
  roundId: string;
  top: number;
}

export interface RoundWindowView {
  /** The drawn range [start, end) of `rounds`. */
  range: [number, number];
  /**
   * Whether this render opens the window afresh (its first, another session, back to the newest)
   * or draws the next of its opening rounds above the first frame's.
   */
  isOpening: boolean;
  /** Whether the newest round is drawn (the end marker belongs below it). */
  isAtNewest: boolean;
  /** Whether the last held round is drawn (newer ones are read below it when `hasLater`). */
  isAtHeldEnd: boolean;
  /** Whether rounds above the drawn ones exist, held or not (the earlier sentinel is drawn). */
  hasEarlier: boolean;
  scrollArea: RefObject<HTMLDivElement | null>;
  earlierSentinel: RefObject<HTMLDivElement | null>;
  laterSentinel: RefObject<HTMLDivElement | null>;
  endMarker: RefCallback<HTMLDivElement>;
}

function setRef<T>(ref: Ref<T> | undefined, value: T | null): void {
  if (typeof ref === "function") ref(value);
  else if (ref) (ref as { current: T | null }).current = value;
}

/** Where an element sits in the scroll area's content, whatever the area is scrolled to. */
function contentTop(area: HTMLElement, element: Element): number {
  return element.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
}

function findSlot(area: HTMLElement, roundId: string): Element | null {
  for (const slot of area.querySelectorAll(`[${ROUND_SLOT_ATTRIBUTE}]`)) {
    if (slot.getAttribute(ROUND_SLOT_ATTRIBUTE) === roundId) return slot;
  }
  return null;
}

/**
 * How far the rounds of `to` moved against those of `from` when rounds arrived in front (a
 * positive shift) or rounds in front were let go of (a negative one); null when `to` holds none
 * of `from`'s rounds in order with it.
 */
function frontShift(from: readonly Round[], to: readonly Round[]): number | null {
  const oldFirst = from[0]?.id;
  const grown = oldFirst === undefined ? -1 : to.findIndex((r) => r.id === oldFirst);
  if (grown > 0) return grown;
  const newFirst = to[0]?.id;
  const dropped = newFirst === undefined ? -1 : from.findIndex((r) => r.id === newFirst);
  return dropped > 0 ? -dropped : null;
}

/**
 * The window of drawn rounds for one session's conversation, moved by the user's scrolling:
 * sentinels above and below the drawn rounds load the next page when they come near the visible
 * area, and the content the user looks at stays where it is when rounds are added or dropped
 * above it (measured here rather than left to the browser, whose own scroll anchoring is not
 * reliable in every web view). A change of `followKey` brings the newest round back into the
 * window; another session opens at its end.
 */
export function useRoundWindow(
  sessionId: string,
  rounds: readonly Round[],
  followKey: unknown,
  outerEndMarker: Ref<HTMLDivElement> | undefined,
  earlier?: EarlierRounds,
): RoundWindowView {
  const count = rounds.length;
  const firstRoundId = rounds[0]?.id;
  const focus = earlier?.focus ?? null;
  const hasLater = earlier?.hasLater === true;
  const [state, setState] = useState<WindowState>(() => ({
    window: openWindow(sessionId, rounds),
    openings: 0,
    followKey,
    firstRoundId,
    list: rounds,
    focused: null,
  }));

  // The rounds of the last commit (the window's indices count in them).
  const committedRounds = useRef<readonly Round[]>(rounds);
  useLayoutEffect(() => {
    committedRounds.current = rounds;
  });

  // Adjusted while rendering, so the window and the rounds it draws change in the same commit.
  let current = state;
  const focusIndex =
    focus !== null && focus !== current.focused
      ? rounds.findIndex((r) => r.id === focus.roundId)
      : -1;
  if (current.window.sessionId !== sessionId) {
    current = {
      window: openWindow(sessionId, rounds),
      openings: state.openings + 1,
      followKey,
      firstRoundId,
      list: rounds,
      focused: current.focused,
    };
    setState(current);
  } else if (current.firstRoundId !== firstRoundId) {
    // Older rounds arrived in front, or rounds far above were let go of: the same rounds stay
    // drawn, at their new indices. A list with none of the old rounds (another window on the
    // history) opens afresh.
    // Rounds appended since the list was noted count too: the last committed list has them.
    const committed = committedRounds.current;
    const shift = frontShift(
      committed[0]?.id === current.firstRoundId ? committed : current.list,
      rounds,
    );
    const moved = current.window;
    current = {
      ...current,
      firstRoundId,
      list: rounds,
      window:
        shift !== null
          ? {
              ...moved,
              start: Math.max(0, moved.start + shift),
              end: moved.end === null ? null : Math.max(0, moved.end + shift),
            }
          : openWindow(sessionId, rounds),
      openings: shift !== null ? current.openings : current.openings + 1,
    };
    setState(current);
  }
  if (focusIndex >= 0 && focus !== null) {
    // A round asked for: the window starts at it, and the view goes there once it is drawn.
    const end = focusIndex + MAX_DRAWN_ROUNDS_AT_FOCUS;
    current = {
      ...current,
      followKey,
      focused: focus,
      window: { sessionId, start: focusIndex, end: end >= count ? null : end },
    };
    setState(current);
  } else if (current.followKey !== followKey) {
    const followed = followNewest(current.window, rounds);
    current = {
      ...current,
      window: followed,
      openings: followed === current.window ? current.openings : current.openings + 1,
      followKey,
    };
    setState(current);
  }
  if (hasLater && current.window.end === null) {
    // The held rounds end before the newest: rounds read behind them are not followed but
    // paged into view as the user scrolls down.
    current = { ...current, window: { ...current.window, end: count } };
    setState(current);
  }
  const { window: shown } = current;
  const committedOpenings = useRef(-1);
  const isOpening = committedOpenings.current !== current.openings;
  useLayoutEffect(() => {
    committedOpenings.current = current.openings;
  });
  const windowRange = drawnRange(shown, count);
  // A window opened at the end draws its newest round in its first frame and the rest of its
  // opening rounds above it in the frames after, one a frame (see firstFrameStart).
  const steps = useRef<OpeningSteps | null>(null);
  const [stepTick, setStepTick] = useState(0);
  const committedTick = useRef(stepTick);
  let drawnStart = windowRange[0];
  const step = steps.current;
  if (shown.end === null) {
    if (step === null || step.openings !== current.openings) {
      if (isOpening) drawnStart = firstFrameStart(shown, count);
    } else if (step.roundId !== null) {
      const index = rounds.findIndex((round) => round.id === step.roundId);
      if (index > drawnStart) drawnStart = Math.min(index, windowRange[1]);
    }
  }
  const isStepping = drawnStart > windowRange[0];
  const isStepRender = committedTick.current !== stepTick;
  const firstDrawnId = rounds[drawnStart]?.id ?? null;
  useLayoutEffect(() => {
    committedTick.current = stepTick;
    if (isOpening) steps.current = { openings: current.openings, roundId: null };
    if (steps.current?.openings === current.openings) {
      steps.current = { openings: current.openings, roundId: isStepping ? firstDrawnId : null };
    }
  });
  const range: [number, number] = [drawnStart, windowRange[1]];
  const [start, end] = range;
  const atHeldEnd = isAtNewest(shown, count);
  const atNewest = atHeldEnd && !hasLater;

  const scrollArea = useRef<HTMLDivElement | null>(null);
  const earlierSentinel = useRef<HTMLDivElement | null>(null);
  const laterSentinel = useRef<HTMLDivElement | null>(null);
  const endElement = useRef<HTMLDivElement | null>(null);
  const anchor = useRef<Anchor | null>(null);
  // What is on screen: moves are computed from the committed window and its drawn rounds only,
  // never from a render still in progress.
  const latest = useRef({ shown, rounds });
  useLayoutEffect(() => {
    latest.current = { shown, rounds };
  });
  const loadEarlierRef = useRef<(() => void) | undefined>(undefined);
  loadEarlierRef.current = earlier?.hasEarlier ? earlier.loadEarlier : undefined;
  const releaseRef = useRef<((firstKeptId: string) => void) | undefined>(undefined);
  releaseRef.current = earlier?.releaseEarlier;
  const loadLaterRef = useRef<(() => void) | undefined>(undefined);
  loadLaterRef.current = hasLater ? earlier?.loadLater : undefined;

  // The held rounds stay a bounded window: past the limit, the far side is let go of (the side
  // the user scrolls away from; the store keeps any round still streaming). The rounds kept are
  // named, not counted: by the time the store acts, its list may be another window on the history.
  const releaseEarlier = earlier?.releaseEarlier;
  const releaseLater = earlier?.releaseLater;
  const windowStart = windowRange[0];
  useEffect(() => {
    const list = latest.current.rounds;
    if (windowStart > MAX_HELD_BEYOND_DRAWN) {
      releaseEarlier?.(list[windowStart - HELD_BEYOND_DRAWN].id);
    }
    if (count - end > MAX_HELD_BEYOND_DRAWN) releaseLater?.(list[end + HELD_BEYOND_DRAWN - 1].id);
  }, [windowStart, end, count, releaseEarlier, releaseLater]);

  // The view is to follow the newest round while the held ones end before it: they come first.
  const followedKey = useRef(followKey);
  const loadNewest = earlier?.loadNewest;
  useEffect(() => {
    if (followedKey.current === followKey) return;
    followedKey.current = followKey;
    if (hasLater) loadNewest?.();
  }, [followKey, hasLater, loadNewest]);

  const endMarker = useCallback(
    (element: HTMLDivElement | null) => {
      endElement.current = element;
      setRef(outerEndMarker, element);
    },
    [outerEndMarker],
  );

  // A window opened afresh shows its end at once: no smooth scroll through rounds that are not
  // drawn, and no page loaded above on the way. Its stored answers wait to be drawn in turn; those
  // now on screen are drawn before the first paint.
  useLayoutEffect(() => {
    anchor.current = null;
    endElement.current?.scrollIntoView({ block: "end" });
    drawInViewNow();
  }, [state.openings, sessionId]);

  // A round asked for is brought to the top of the view once drawn.
  const shownFocus = useRef<RoundFocus | null>(null);
  useLayoutEffect(() => {
    const area = scrollArea.current;
    const wanted = current.focused;
    if (!area || wanted === null || shownFocus.current === wanted) return;
    const slot = findSlot(area, wanted.roundId);
    if (!slot) return;
    shownFocus.current = wanted;
    anchor.current = null;
    slot.scrollIntoView({ block: "start" });
    drawInViewNow();
  });

  // Where the user had the area scrolled. Read before rounds are dropped above: when the content
  // gets shorter than the scroll position, the browser has already moved it by the time the layout
  // effect below runs.
  const userScrollTop = useRef(0);
  useEffect(() => {
    const area = scrollArea.current;
    if (!area) return;
    const onScroll = () => (userScrollTop.current = area.scrollTop);
    onScroll();
    area.addEventListener("scroll", onScroll, { passive: true });
    return () => area.removeEventListener("scroll", onScroll);
  }, []);

  // After rounds were added or dropped above, the round the user was looking at goes back to
  // where it was on screen.
  useLayoutEffect(() => {
    const area = scrollArea.current;
    const held = anchor.current;
    anchor.current = null;
    if (!area || !held) return;
    const slot = findSlot(area, held.roundId);
    if (!slot) return;
    const isClamped = area.scrollTop >= area.scrollHeight - area.clientHeight - 1;
    const scrolledFrom = isClamped
      ? Math.max(area.scrollTop, userScrollTop.current)
      : area.scrollTop;
    area.scrollTop = scrolledFrom + contentTop(area, slot) - held.top;
    userScrollTop.current = area.scrollTop;
  }, [start, end]);

  // An opening round drawn above the first frame's may be on screen (a tall window, a short
  // round): its stored answers there are drawn before the browser paints, as at the opening.
  useLayoutEffect(() => {
    if (stepTick > 0) drawInViewNow();
  }, [stepTick]);

  // The next round above, once the frame that shows the last one is painted; the last drawn round
  // stays where it is on screen (at the end, as the window opened).
  const isSteppingNow = useRef(false);
  useLayoutEffect(() => {
    isSteppingNow.current = isStepping;
  });
  useEffect(() => {
    if (!isStepping) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(
      () =>
        (timer = setTimeout(() => {
          const area = scrollArea.current;
          const held = steps.current;
          const { shown: drawn, rounds: list } = latest.current;
          if (!area || held === null || held.roundId === null) return;
          const index = list.findIndex((round) => round.id === held.roundId);
          const [windowFirst, windowEnd] = drawnRange(drawn, list.length);
          // The window moved meanwhile (a round asked for): it is drawn as it is.
          const next = drawn.end === null && index > windowFirst ? list[index - 1] : undefined;
          steps.current = { ...held, roundId: next?.id ?? null };
          const last = list[windowEnd - 1];
          const slot = last ? findSlot(area, last.id) : null;
          if (next && slot) {
            anchor.current = { roundId: last.id, top: contentTop(area, slot) };
            userScrollTop.current = area.scrollTop;
          }
          // Drawn at once: the position read above is what the round is put back to, and nothing
          // else (an answer drawn in its turn, held at the end its own way) may move it between.
          flushSync(() => setStepTick((tick) => tick + 1));
        }, 0)),
    );
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [isStepping, firstDrawnId]);

  /** Moves the window, keeping its first or last round (drawn before and after) in place. */
  const move = useCallback(
    (
      update: (from: RoundWindow, list: readonly Round[]) => RoundWindow,
      anchorAt: "first" | "last",
    ) => {
      const area = scrollArea.current;
      const { shown: from, rounds: list } = latest.current;
      const next = update(from, list);
      if (!area || next === from) return;
      const [fromStart, fromEnd] = drawnRange(from, list.length);
      const anchorRound = list[anchorAt === "first" ? fromStart : fromEnd - 1];
      const slot = anchorRound ? findSlot(area, anchorRound.id) : null;
      anchor.current = slot ? { roundId: anchorRound.id, top: contentTop(area, slot) } : null;
      userScrollTop.current = area.scrollTop;
      startTransition(() =>
        setState((previous) =>
          previous.window === from ? { ...previous, window: next } : previous,
        ),
      );
    },
    [],
  );

  // Whether the end marker is in view, kept across the observers below, which are made anew with
  // every change of the window: rounds above are dropped only when the user comes back to the end.
  const isEndVisible = useRef(false);
  const trimTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(trimTimer.current), []);

  useEffect(() => {
    const area = scrollArea.current;
    if (!area || typeof IntersectionObserver !== "function") return;
    const near = new Map<Element, boolean>();
    const pager = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) near.set(entry.target, entry.isIntersecting);
        // The opening rounds are still being drawn above: nothing is paged in before they are.
        if (isSteppingNow.current) return;
        if (earlierSentinel.current && near.get(earlierSentinel.current)) {
          if (latest.current.shown.start <= 0) loadEarlierRef.current?.();
          else move(showEarlier, "first");
        } else if (laterSentinel.current && near.get(laterSentinel.current)) {
          const { shown: drawn, rounds: list } = latest.current;
          if (isAtNewest(drawn, list.length)) loadLaterRef.current?.();
          else move(showLater, "last");
        }
      },
      { root: area, rootMargin: `${LOAD_MARGIN_PX}px 0px` },
    );
    for (const sentinel of [earlierSentinel.current, laterSentinel.current]) {
      if (sentinel) pager.observe(sentinel);
    }
    const endWatch = new IntersectionObserver(
      (entries) => {
        const isVisible = entries[entries.length - 1].isIntersecting;
        if (isVisible && !isEndVisible.current) {
          clearTimeout(trimTimer.current);
          trimTimer.current = setTimeout(() => {
            if (!isEndVisible.current) return;
            move(trimToNewest, "last");
            // Named from the rounds on screen: a search hit's window may have replaced them in
            // the store since, and must keep its rounds.
            const held = latest.current.rounds;
            const firstKept = held[openingStart(held) - PAGE_ROUNDS];
            if (firstKept) releaseRef.current?.(firstKept.id);
          }, TRIM_DELAY_MS);
        }
        if (!isVisible) clearTimeout(trimTimer.current);
        isEndVisible.current = isVisible;
      },
      { root: area },
    );
    if (endElement.current) endWatch.observe(endElement.current);
    else isEndVisible.current = false;
    return () => {
      pager.disconnect();
      endWatch.disconnect();
    };
  }, [start, end, count, atNewest, sessionId, move, earlier?.hasEarlier, hasLater]);

  return {
    range,
    isOpening: isOpening || isStepRender,
    isAtNewest: atNewest,
    isAtHeldEnd: atHeldEnd,
    hasEarlier: start > 0 || earlier?.hasEarlier === true,
    scrollArea,
    earlierSentinel,
    laterSentinel,
    endMarker,
  };
}
