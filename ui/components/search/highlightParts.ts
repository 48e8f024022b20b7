/** One piece of a snippet: plain text, or a match to highlight. */
export interface SnippetPart {
  text: string;
  isMatch: boolean;
}

/**
 * Cuts a snippet at its matches (UTF-16 offsets, end exclusive). Marks out of order, overlapping
 * or outside the text are clipped to it, so a bad mark never hides text.
 */
export function highlightParts(
  snippet: string,
  marks: ReadonlyArray<readonly [number, number]>,
): SnippetPart[] {
  const parts: SnippetPart[] = [];
  let at = 0;
  const sorted = marks
    .filter((m) => Array.isArray(m) && Number.isInteger(m[0]) && Number.isInteger(m[1]))
    .slice()
    .sort((a, b) => a[0] - b[0]);
  for (const [rawStart, rawEnd] of sorted) {
    const start = Math.max(at, Math.min(rawStart, snippet.length));
    const end = Math.max(start, Math.min(rawEnd, snippet.length));
    if (end === start) continue;
    if (start > at) parts.push({ text: snippet.slice(at, start), isMatch: false });
    parts.push({ text: snippet.slice(start, end), isMatch: true });
    at = end;
  }
  if (at < snippet.length) parts.push({ text: snippet.slice(at), isMatch: false });
  return parts;
}
