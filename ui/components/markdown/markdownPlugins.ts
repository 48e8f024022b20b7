import rehypeHighlight from "rehype-highlight";
import rehypeKatex from "rehype-katex";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import { unified } from "unified";
import type { PluggableList } from "unified";

// Declared once so their identities never change between renders.
export const REMARK_PLUGINS: PluggableList = [remarkGfm, remarkMath];
export const REHYPE_PLUGINS: PluggableList = [rehypeHighlight, rehypeKatex];

/** Markdown-stage parser with the same syntax extensions the renderer uses. */
export const markdownParser = unified().use(remarkParse).use(remarkGfm).use(remarkMath).freeze();
