import rehypeHighlight from "rehype-highlight";
import rehypeKatex from "rehype-katex";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import { unified } from "unified";
import type { PluggableList } from "unified";
import { rehypeMathLabel } from "./rehypeMathLabel";

// rehype-highlight builds a new highlighter, registering and compiling every language, each time
// a processor is made, and the Markdown view makes a processor on every render. Its transformer
// keeps no per-document state, so one is built here and shared by every render.
const highlightCode = rehypeHighlight();
function rehypeHighlightShared() {
  return highlightCode;
}

// Formulas are typeset as HTML only (no hidden MathML copy: half of an answer's elements), each
// labelled with its source by rehypeMathLabel.
const KATEX_OPTIONS = { output: "html" } as const;

// Declared once so their identities never change between renders.
export const REMARK_PLUGINS: PluggableList = [remarkGfm, remarkMath];
export const REHYPE_PLUGINS: PluggableList = [
  rehypeHighlightShared,
  rehypeMathLabel,
  [rehypeKatex, KATEX_OPTIONS],
];

/** Markdown-stage parser with the same syntax extensions the renderer uses. */
export const markdownParser = unified().use(remarkParse).use(remarkGfm).use(remarkMath).freeze();
