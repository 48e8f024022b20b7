// A display formula whose closing "$$" has not arrived yet would be typeset from its opening
// mark to the end of the text received so far, and KaTeX draws most half formulas as red error
// text. While an answer streams, such a formula is shown as its plain source instead, until it
// closes.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const MARKDOWN_PUNCTUATION = /[\\`*_[\]<>#|~$!{}()+\-.&]/g;

/** Where the unclosed "$$" outside code fences starts, or -1 when every formula is closed. */
export function openDisplayMath(text: string): number {
  let open = -1;
  let fence: string | null = null;
  let offset = 0;
  for (const line of text.split("\n")) {
    const marker = FENCE.exec(line)?.[1];
    if (fence !== null) {
      if (marker !== undefined && marker[0] === fence[0] && marker.length >= fence.length) {
        fence = null;
      }
    } else if (marker !== undefined && open < 0) {
      fence = marker;
    } else {
      for (let i = line.indexOf("$$"); i >= 0; i = line.indexOf("$$", i + 2)) {
        if (i > 0 && line[i - 1] === "\\") continue;
        open = open < 0 ? offset + i : -1;
      }
    }
    offset += line.length + 1;
  }
  return open;
}

/** The text with an unclosed display formula turned into literal source text. */
export function withOpenMathAsSource(text: string): string {
  const open = openDisplayMath(text);
  if (open < 0) return text;
  return text.slice(0, open) + text.slice(open).replace(MARKDOWN_PUNCTUATION, (c) => `\\${c}`);
}
