// The page's start, in the order it runs, up to the first paint:
//  1. Module load of this entry: the CSS (web fonts are declared, not fetched yet) and the bridge
//     (the host's boot data, `window.__VELMORA_BOOT__`, is already in place: the window's document
//     script or browser mode's bridge script put it there before this runs).
//  2. A browser-mode page whose bridge did not load says so and stops (it would start empty).
//  3. With the host: in browser mode, when the tab's previous page left calls the host may not
//     have had yet (its last writes), the boot data read again after them (bridge/previousPage);
//     then the long store texts it left out of the boot data are fetched into it (storeTexts),
//     and the history's start is made ready (stores/history/historyStart: an open session too
//     long for the boot data, an older local copy moved in once). The stores read
//     both when their modules load, so the app's code (appStart, which imports them) is imported
//     only after that; without the host the stores use local storage and it is imported at once.
//  4. At the same time the interface's Latin fonts start loading (loadFonts).
//  5. With the app's code and the Latin faces in, the root renders: the first paint waits for
//     nothing else. The Markdown chunk and the other font faces start loading after the first
//     frame (loadFirstViews), so their evaluation and decoding never land before it; a
//     conversation's first screen shows its stored answers as plain paragraphs until then
//     (MarkdownAnswer).
// `vite.config.ts` preloads the appStart chunk and the Latin faces from index.html, so step 3's
// fetches overlap them instead of running first.
import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/jetbrains-mono/400.css";
import "@fontsource/jetbrains-mono/500.css";
import "katex/dist/katex.min.css";
import "highlight.js/styles/github-dark.css";
import "../styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { loadDesktopStores } from "./storeTexts";
import { hasBridge } from "../bridge/hasBridge";
import { bootAfterPreviousPage } from "../bridge/previousPage";
import { prepareHistoryStart } from "../stores/history/historyStart";
import { loadFonts } from "./loadFonts";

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
    ? bootAfterPreviousPage().then(() => Promise.all([loadDesktopStores(), prepareHistoryStart()]))
    : Promise.resolve();
  const appStart = booted.then(() => import("./appStart"));
  const fonts = loadFonts();
  const [{ AppRoot, loadFirstViews }] = await Promise.all([appStart, fonts.interfaceFaces]);
  loadFirstViews(fonts);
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

start().catch((error: unknown) => console.error("Velmora: the page could not start:", error));
