// Every web font of the page (interface, monospace, KaTeX; every subset) is local and is loaded
// early: a font that arrives later makes the browser restyle and lay out the whole document, and
// with a long conversation on screen that is a freeze of a second or more (or one mid-stream, when
// an answer first uses a new glyph range). So when the opening conversation shows answers, every
// face is awaited before the first render. An empty conversation waits only for the Latin faces of
// the interface fonts; the others are loaded right after its first frame, when there is next to
// nothing to lay out again.

const FONT_WAIT_MS = 1500;

export interface FontLoads {
  /** The Latin faces of the interface fonts, loading from the start. */
  interfaceFaces: Promise<void>;
  /** Starts loading every other face (once); settles when all have. */
  loadAllFaces: () => Promise<void>;
}

const INTERFACE_FAMILIES = new Set(["Inter", "JetBrains Mono"]);

function isInterfaceLatin(face: FontFace): boolean {
  const family = face.family.replace(/^["']|["']$/g, "");
  return INTERFACE_FAMILIES.has(family) && /U\+0+-0*FF\b/i.test(face.unicodeRange);
}

/** Settles when every face has loaded or failed, or after FONT_WAIT_MS at most. */
function loadFaces(faces: FontFace[]): Promise<void> {
  return Promise.race([
    Promise.allSettled(faces.map((face) => face.load())).then(() => undefined),
    new Promise<void>((resolve) => setTimeout(resolve, FONT_WAIT_MS)),
  ]);
}

export function loadFonts(): FontLoads {
  if (typeof document === "undefined" || !document.fonts) {
    return { interfaceFaces: Promise.resolve(), loadAllFaces: () => Promise.resolve() };
  }
  const faces = [...document.fonts].filter((face) => face.status === "unloaded");
  const first = faces.filter(isInterfaceLatin);
  const interfaceFaces = loadFaces(first);
  let allFaces: Promise<void> | null = null;
  return {
    interfaceFaces,
    loadAllFaces: () =>
      (allFaces ??= Promise.all([
        interfaceFaces,
        loadFaces(faces.filter((face) => !first.includes(face))),
      ]).then(() => undefined)),
  };
}
