/**
 * What the user sees stays put while an element of the conversation changes height: a
 * conversation held at its end stays at its end, and content above the visible part that grows
 * or shrinks moves the scroll position by as much. Read before the change, put back after it
 * (in the same frame, before the browser paints).
 */
export interface HeldScroll {
  area: HTMLElement;
  element: HTMLElement;
  /** How far the view was from the end, when the end marker below the rounds was in view. */
  fromEnd: number | null;
  /** The element's bottom, from the area's top, when it lay above the visible part. */
  bottomAbove: number | null;
}

/** The conversation's scroll area (an answer's own box may scroll too, inside it). */
function scrollAreaOf(element: HTMLElement): HTMLElement | null {
  return element.closest<HTMLElement>("[data-testid=conversation]");
}

export function holdScrollPosition(element: HTMLElement | null): HeldScroll | null {
  if (!element) return null;
  const area = scrollAreaOf(element);
  if (!area) return null;
  // At the end is where the view goes to show the newest round: the bottom padding may stay below.
  const distance = area.scrollHeight - area.scrollTop - area.clientHeight;
  const padding = parseFloat(getComputedStyle(area).paddingBottom) || 0;
  const fromEnd = distance <= padding + 1 ? distance : null;
  const areaTop = area.getBoundingClientRect().top;
  const box = element.getBoundingClientRect();
  const bottomAbove = box.top < areaTop ? box.bottom - areaTop : null;
  return { area, element, fromEnd, bottomAbove };
}

export function restoreScrollPosition(held: HeldScroll | null): void {
  if (!held) return;
  const { area, element, fromEnd, bottomAbove } = held;
  if (fromEnd !== null) {
    area.scrollTop = area.scrollHeight - area.clientHeight - fromEnd;
    return;
  }
  if (bottomAbove === null) return;
  const moved =
    element.getBoundingClientRect().bottom - area.getBoundingClientRect().top - bottomAbove;
  if (moved !== 0) area.scrollTop += moved;
}
