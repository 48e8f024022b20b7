// Rounds far from the visible part of the conversation are not drawn: each becomes an empty block
// of the height it had, so the scroll position and the scroll bar stay as they were, and the
// round's elements, answer boxes and formulas are released. Only what is near the view costs
// memory, however long the conversation.

/** How far beyond the visible area, above and below, rounds stay drawn (in screens). */
export const DRAWN_MARGIN = "150% 0px";

/** A conversation of this many rounds or fewer is always drawn whole. */
export const ALWAYS_DRAWN_ROUNDS = 4;

/** Rounds drawn as empty blocks: round id → the height in px the round had when last drawn. */
export type FoldedRounds = ReadonlyMap<string, number>;

export const NO_FOLDED_ROUNDS: FoldedRounds = new Map();

/** Whether the round may become an empty block when it is far from the view. */
export function mayFold(roundId: string, newestRoundId: string | undefined, roundCount: number) {
  return roundCount > ALWAYS_DRAWN_ROUNDS && roundId !== newestRoundId;
}

/**
 * The folded rounds after the observer's news: rounds now far away fold at their measured height,
 * rounds come near draw again. Returns `folded` itself when nothing changed.
 */
export function foldUpdate(
  folded: FoldedRounds,
  changes: readonly { roundId: string; isNear: boolean; height: number }[],
  newestRoundId: string | undefined,
  roundCount: number,
): FoldedRounds {
  let next: Map<string, number> | null = null;
  const edit = () => (next ??= new Map(folded));
  for (const { roundId, isNear, height } of changes) {
    const isFolded = (next ?? folded).has(roundId);
    if (isNear || !mayFold(roundId, newestRoundId, roundCount)) {
      if (isFolded) edit().delete(roundId);
    } else if (!isFolded && height > 0) {
      edit().set(roundId, height);
    }
  }
  return next ?? folded;
}

/** The folded rounds with only those of `drawnIds` kept, and no longer-foldable ones drawn. */
export function keepFolded(
  folded: FoldedRounds,
  drawnIds: ReadonlySet<string>,
  newestRoundId: string | undefined,
  roundCount: number,
): FoldedRounds {
  let next: Map<string, number> | null = null;
  for (const roundId of folded.keys()) {
    if (!drawnIds.has(roundId) || !mayFold(roundId, newestRoundId, roundCount)) {
      (next ??= new Map(folded)).delete(roundId);
    }
  }
  return next ?? folded;
}
