/**
 * The Markdown stack (parser, syntax extensions, highlighting, formulas) is most of the app's code
 * and is not needed to show an empty conversation, so it is a chunk of its own: loaded before the
 * first render when the opening conversation has answers, otherwise right after it.
 */
type MarkdownModule = typeof import("./MarkdownText");

let loaded: MarkdownModule | null = null;
let loading: Promise<MarkdownModule> | null = null;

/** Loads the Markdown chunk once; every caller gets the same promise. */
export function loadMarkdown(): Promise<MarkdownModule> {
  loading ??= import("./MarkdownText").then((module) => (loaded = module));
  return loading;
}

/** The Markdown chunk if it has arrived. */
export function loadedMarkdown(): MarkdownModule | null {
  return loaded;
}
