import type { VelmoraBoot } from "../bridge/boot";

/**
 * Whether the session the page opens on has rounds to draw, from the history the host put in the
 * boot data: its open session with rounds, or one too long to come with the page (it is fetched
 * before the first paint, and is long because it has rounds). A start-up hint that lets what
 * answers are drawn with start loading alongside the app's code; the stores decide once they are
 * created. Without a history the conversations start empty, so there is nothing to draw.
 */
export function opensWithRounds(boot: VelmoraBoot | undefined): boolean {
  const history = boot?.history;
  if (history === undefined || history === null || typeof history !== "object") return false;
  if (typeof history.openToFetch === "string") return true;
  const open = history.open as { rounds?: unknown } | null;
  return open !== null && typeof open === "object" && Array.isArray(open.rounds)
    ? open.rounds.length > 0
    : false;
}
