import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/jetbrains-mono/400.css";
import "@fontsource/jetbrains-mono/500.css";
import "katex/dist/katex.min.css";
import "highlight.js/styles/github-dark.css";
import "./styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { getBoot, loadDesktopStores } from "./bridge/boot";
import { loadMarkdown } from "./components/markdown/markdownLoader";
import { hasBridge } from "./bridge/hasBridge";
import { opensWithRounds } from "./stores/persistence/openingHint";
import { prepareHistoryStart } from "./stores/history/historyStart";
import { loadFonts } from "./styles/loadFonts";

// The stores read their saved state (and the data key that opens stored API keys) when they are
// created, so the boot data must be in place before they are imported. It came with the bridge
// (the window's document script, browser mode's bridge script); only a long store text is
// fetched. A page served by any other server has neither and keeps its stores in local storage.
async function start(): Promise<void> {
  if (lostHostBridge()) {
    document.getElementById("root")!.textContent = HOST_BRIDGE_LOST;
    return;
  }
  // The history's start: what the boot data left to fetch for the first paint, and an older
  // local copy moved in once; the stores take it when they are created.
  const booted = hasBridge()
    ? Promise.all([loadDesktopStores(), prepareHistoryStart()])
    : Promise.resolve();
  const appStart = booted.then(() => import("./components/appStart"));
  const fonts = loadFonts();
  // When the stored session it opens on has rounds, what their answers are drawn with starts
  // loading now, alongside the app's code, rather than once the stores have said so.
  const loadEarly = () => {
    if (!mayOpenWithAnswers()) return;
    void loadMarkdown();
    void fonts.loadAllFaces();
  };
  loadEarly();
  const [{ AppRoot, loadFirstViews }] = await Promise.all([appStart, fonts.interfaceFaces]);
  await loadFirstViews(fonts);
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}

/** Shown instead of the app when browser mode served the page but its bridge did not load. */
const HOST_BRIDGE_LOST = "无法连接 Velmora 主机：请重新打开浏览器模式启动时打印的地址。";

/**
 * Browser mode puts its bridge script into the document. Without the bridge the page would start
 * on the browser's own storage, as if the user had no history; it says what to do instead.
 */
function lostHostBridge(): boolean {
  return !hasBridge() && document.querySelector('script[src="/api/bridge.js"]') !== null;
}

/** Whether the stored session the page opens on has rounds (a hint: the stores decide). */
function mayOpenWithAnswers(): boolean {
  const boot = getBoot();
  const history = boot?.history;
  if (history !== undefined) {
    const open = history.open as { rounds?: unknown[] } | null;
    return typeof history.openToFetch === "string" || (open?.rounds?.length ?? 0) > 0;
  }
  // A history too long to come with the page has rounds somewhere, most likely where it opens.
  if (boot?.storesToFetch?.includes("velmora-sessions")) return true;
  const sessions = boot?.stores?.["velmora-sessions"];
  return typeof sessions === "string" && opensWithRounds(sessions);
}

start().catch((error: unknown) => console.error("Velmora: the page could not start:", error));
