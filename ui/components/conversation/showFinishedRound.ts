/**
 * Brings a round whose answers have all ended into view so that its card headers (names, ranks,
 * figures) show: the whole round when it fits the conversation area, else its cards from their
 * headers down. Returns false when the round is not drawn.
 */
export function showFinishedRound(area: Element, roundId: string): boolean {
  const section = area.querySelector(`section[data-round-id="${CSS.escape(roundId)}"]`);
  if (section === null) return false;
  const fits = section.getBoundingClientRect().height <= area.clientHeight;
  const target = fits ? section : (section.querySelector("[data-card-grid]") ?? section);
  target.scrollIntoView({ behavior: "smooth", block: fits ? "nearest" : "start" });
  return true;
}
