/**
 * What the user sees stays put while an element of the conversation changes height: a
 * conversation held at its end stays at its end, and content above the visible part that grows
 * or shrinks moves the scroll position by as much. Read before the change, put back after it
 * (in the same frame, before the browser paints).
 */
export interface HeldScroll {
  area: HTMLElement;
  element: HTMLElement;
  isAtEnd: boolean;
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
  const isAtEnd = area.scrollTop >= area.scrollHeight - area.clientHeight - 1;
  const areaTop = area.getBoundingClientRect().top;
  const box = element.getBoundingClientRect();
  const bottomAbove = box.top < areaTop ? box.bottom - areaTop : null;
  return { area, element, isAtEnd, bottomAbove };
}

export function restoreScrollPosition(held: HeldScroll | null): void {
  if (!held) return;
  const { area, element, isAtEnd, bottomAbove } = held;
  if (isAtEnd) {
    area.scrollTop = area.scrollHeight - area.clientHeight;
    return;
  }
  if (bottomAbove === null) return;
  const moved =
    element.getBoundingClientRect().bottom - area.getBoundingClientRect().top - bottomAbove;
  if (moved !== 0) area.scrollTop += moved;
}
