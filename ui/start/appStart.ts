import { useSessionStore } from "../stores/useSessionStore";
import type { FontLoads } from "./loadFonts";
import { loadMarkdown } from "../components/markdown/markdownLoader";

export { AppRoot } from "../components/AppRoot";

/**
 * Starts what the first render does not wait for: the Markdown chunk and every font face beyond
 * the interface's Latin ones. A conversation that opens with rounds draws its first screen's
 * stored answers as plain paragraphs and then as Markdown once the chunk is in (MarkdownAnswer),
 * and only a handful of rounds are drawn at the start, so a face that arrives later restyles
 * little. With rounds to show they start at once; otherwise after the first frame, so an empty
 * window paints sooner and the first answer still finds them in place.
 */
export function loadFirstViews(fonts: FontLoads): void {
  const { sessions, currentSessionId } = useSessionStore.getState();
  const opening = sessions.find((session) => session.id === currentSessionId);
  const loadRest = () => {
    void loadMarkdown();
    void fonts.loadAllFaces();
  };
  if (opening && opening.rounds.length > 0) loadRest();
  else requestAnimationFrame(() => setTimeout(loadRest, 0));
}
