// View tests render answers synchronously, as the app does once its Markdown chunk has arrived
// (it is loaded before the first render whenever the opening conversation has answers).
import { loadMarkdown } from "../markdown/markdownLoader";

await loadMarkdown();
