// Bench baseline: an answer draws its newest text in the redraw that brought it.
export function useQueuedText(text: string): string {
  return text;
}
