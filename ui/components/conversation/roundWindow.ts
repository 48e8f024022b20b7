// Which rounds of a session are drawn: the conversation is a virtual (windowed) list of rounds,
// with its own scroll anchoring. A conversation opens at its newest rounds; older ones are
// added a page at a time as the user scrolls up, and newer ones again as the user scrolls back
// down. At most `MAX_DRAWN_ROUNDS` are drawn at once, so neither the start nor the memory grows
// with the length of the history. Rounds are only ever appended to a session, so a window is two
// indices into its list.

/**
 * What is drawn before a conversation's first paint: the newest rounds until they hold this many
 * answer cards (one round of many models fills a screen), and at most `OPENING_ROUNDS` rounds.
 * Short rounds leave room above, which the next pages fill right after, holding the view in place.
 */
export const OPENING_CARDS = 6;
export const OPENING_ROUNDS = 3;
/**
 * Of a window opened at the end, the rounds drawn in its first frame: the newest one, which fills
 * the view (a round of several models is taller than a screen). The rest of the opening rounds
 * are drawn above it in the following frames, one a frame, the view held at the end.
 */
export const FIRST_FRAME_ROUNDS = 1;
/** Rounds added above or below at a time. */
export const PAGE_ROUNDS = 5;
/**
 * Most rounds drawn at once. Taller than the visible area plus both loading margins (1000 px
 * each) even for rounds of a single line, so loading above and below never chase each other.
 */
export const MAX_DRAWN_ROUNDS = 40;
/** Back at the end, a window this many rounds larger than the opening one shrinks to it again. */
export const TRIM_SLACK_ROUNDS = 2 * PAGE_ROUNDS;

export interface RoundWindow {
  sessionId: string;
  /** Index of the first drawn round. */
  start: number;
  /** One past the last drawn round, or null: through the newest round, following new ones. */
  end: number | null;
}

/** What the window needs of a round: its answers, one card each. */
export interface RoundShape {
  responses: readonly unknown[];
}

/**
 * Index of the first round drawn when a conversation opens at its end. A conversation of up to
 * `OPENING_ROUNDS` rounds is drawn whole, however many answers it holds.
 */
export function openingStart(rounds: readonly RoundShape[]): number {
  if (rounds.length <= OPENING_ROUNDS) return 0;
  let start = rounds.length;
  let cards = 0;
  while (start > 0 && rounds.length - start < OPENING_ROUNDS && cards < OPENING_CARDS) {
    start -= 1;
    cards += rounds[start].responses.length;
  }
  return start;
}

export function openWindow(sessionId: string, rounds: readonly RoundShape[]): RoundWindow {
  return { sessionId, start: openingStart(rounds), end: null };
}

/**
 * Index of the first round drawn in the first frame of `drawn`, a window just opened: the newest
 * `FIRST_FRAME_ROUNDS` of a window at the end, the whole window otherwise (a window far back
 * starts at the round asked for, at the top of the view).
 */
export function firstFrameStart(drawn: RoundWindow, roundCount: number): number {
  const [start, end] = drawnRange(drawn, roundCount);
  if (drawn.end !== null) return start;
  return Math.max(start, end - FIRST_FRAME_ROUNDS);
}

/** The drawn range [start, end) for a session of `roundCount` rounds. */
export function drawnRange(drawn: RoundWindow, roundCount: number): [number, number] {
  const end = Math.min(drawn.end ?? roundCount, roundCount);
  return [Math.min(drawn.start, end), end];
}

export function isAtNewest(drawn: RoundWindow, roundCount: number): boolean {
  return drawn.end === null || drawn.end >= roundCount;
}

/**
 * The view goes to the newest round (a round was added, or a round's streams began or ended). A
 * window that already follows the newest round keeps its rounds unless it grew past the limit;
 * any other opens afresh at the end.
 */
export function followNewest(drawn: RoundWindow, rounds: readonly RoundShape[]): RoundWindow {
  if (drawn.end === null && rounds.length - drawn.start <= MAX_DRAWN_ROUNDS) return drawn;
  return openWindow(drawn.sessionId, rounds);
}

/** One page of older rounds above; rounds far below are dropped beyond the limit. */
export function showEarlier(drawn: RoundWindow, rounds: readonly RoundShape[]): RoundWindow {
  const [start, end] = drawnRange(drawn, rounds.length);
  if (start === 0) return drawn;
  const earlier = Math.max(0, start - PAGE_ROUNDS);
  if (end - earlier <= MAX_DRAWN_ROUNDS) return { ...drawn, start: earlier };
  return { ...drawn, start: earlier, end: earlier + MAX_DRAWN_ROUNDS };
}

/** One page of newer rounds below; rounds far above are dropped beyond the limit. */
export function showLater(drawn: RoundWindow, rounds: readonly RoundShape[]): RoundWindow {
  if (drawn.end === null) return drawn;
  const roundCount = rounds.length;
  const [start, end] = drawnRange(drawn, roundCount);
  const later = Math.min(roundCount, end + PAGE_ROUNDS);
  return {
    ...drawn,
    start: Math.max(start, later - MAX_DRAWN_ROUNDS),
    end: later >= roundCount ? null : later,
  };
}

/** Back at the end after reading older rounds: only the opening rounds stay drawn. */
export function trimToNewest(drawn: RoundWindow, rounds: readonly RoundShape[]): RoundWindow {
  const opening = openingStart(rounds);
  if (drawn.end !== null || opening - drawn.start <= TRIM_SLACK_ROUNDS) return drawn;
  return { ...drawn, start: opening };
}
