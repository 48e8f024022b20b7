import type { SpeedDot } from "./types";

// A dot never changes once earned and carries nothing but its colour, and answers earn hundreds
// of them (one per few tokens) in a handful of colours. So every dot of one colour is the same
// frozen object: a long history then holds a reference per dot instead of an object per dot,
// which as parsed from the store file were about half of the history's memory.

/** More distinct colours than this are not shared (stored data is not ours alone to bound). */
const MAX_SHARED_COLORS = 64;

const dotsByColor = new Map<string, SpeedDot>();

/** The one dot of `color`. */
export function sharedDot(color: string): SpeedDot {
  const known = dotsByColor.get(color);
  if (known) return known;
  const dot: SpeedDot = Object.freeze({ color });
  if (dotsByColor.size < MAX_SHARED_COLORS) dotsByColor.set(color, dot);
  return dot;
}

/** Whether `value` is an object with a colour text and nothing else. */
function isPlainDot(value: unknown): value is SpeedDot {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  let fields = 0;
  for (const key in value) {
    if (key !== "color") return false;
    fields += 1;
  }
  return fields === 1 && typeof (value as SpeedDot).color === "string";
}

/**
 * Puts the shared dot in place of every stored dot of the sessions just read from the store
 * file. Changes the lists in place: they were parsed a moment ago and nothing else holds them yet.
 * A dot of another shape stays as it was, so what is written back is what was read.
 */
export function shareStoredDots(sessions: readonly unknown[]): void {
  for (const session of sessions) {
    const rounds = (session as { rounds?: unknown } | null)?.rounds;
    if (!Array.isArray(rounds)) continue;
    for (const round of rounds) {
      const responses = (round as { responses?: unknown } | null)?.responses;
      if (!Array.isArray(responses)) continue;
      for (const response of responses) {
        const dots = (response as { speedDots?: unknown } | null)?.speedDots;
        if (!Array.isArray(dots)) continue;
        for (let index = 0; index < dots.length; index++) {
          const dot: unknown = dots[index];
          if (isPlainDot(dot)) dots[index] = sharedDot(dot.color);
        }
      }
    }
  }
}
