import type { FontLoads } from "./loadFonts";
import { loadMarkdown } from "../components/markdown/markdownLoader";

export { AppRoot } from "../components/AppRoot";

/**
 * Starts what the first render does not wait for, right after the first frame: the Markdown chunk
 * (most of the app's code) and every font face beyond the interface's Latin ones. Loaded before,
 * the chunk's evaluation could land between the first render and its frame. A conversation that
 * opens with rounds draws its first screen's stored answers as plain paragraphs until the chunk
 * is in and then as Markdown (MarkdownAnswer); only a handful of rounds are drawn at the start,
 * so a face that arrives later restyles little.
 */
export function loadFirstViews(fonts: FontLoads): void {
  requestAnimationFrame(() =>
    setTimeout(() => {
      void loadMarkdown();
      void fonts.loadAllFaces();
    }, 0),
  );
}
