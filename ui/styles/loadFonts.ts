// Every web font of the page (interface, monospace, KaTeX; every subset) is local, so they are all
// loaded before the first render. A font that arrives later makes the browser restyle and lay out
// the whole document; with a long conversation on screen that is a freeze of a second or more,
// and it would happen mid-stream, when an answer first uses a new glyph range.

const FONT_WAIT_MS = 1500;

export async function loadFonts(): Promise<void> {
  if (typeof document === "undefined" || !document.fonts) return;
  const faces = [...document.fonts].filter((face) => face.status === "unloaded");
  const loads = Promise.allSettled(faces.map((face) => face.load()));
  await Promise.race([loads, new Promise((resolve) => setTimeout(resolve, FONT_WAIT_MS))]);
}
