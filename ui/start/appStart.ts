import { useSessionStore } from "../stores/useSessionStore";
import type { FontLoads } from "./loadFonts";
import { loadMarkdown } from "../components/markdown/markdownLoader";

export { AppRoot } from "../components/AppRoot";

/**
 * Loads what the first render needs beyond the app's own code and the interface fonts: when the
 * opening conversation has rounds to show, the Markdown chunk and every font face. Otherwise both
 * are only started after the first frame, so an empty window paints sooner and the first answer
 * still finds them in place.
 */
export async function loadFirstViews(fonts: FontLoads): Promise<void> {
  const { sessions, currentSessionId } = useSessionStore.getState();
  const opening = sessions.find((session) => session.id === currentSessionId);
  if (opening && opening.rounds.length > 0) {
    await Promise.all([loadMarkdown(), fonts.loadAllFaces()]);
    return;
  }
  requestAnimationFrame(() =>
    setTimeout(() => {
      void loadMarkdown();
      void fonts.loadAllFaces();
    }, 0),
  );
}
