import { hasBridge } from "../../bridge/hasBridge";

/** The kinds of file the page hands over; a PNG travels as base64 of its bytes. */
export type FileKind =
  "text/csv" | "text/markdown" | "application/json" | "text/plain" | "image/png";

/** Whether this page lives in the desktop window, which saves through the host's dialog. */
function isWindowPage(): boolean {
  return typeof location !== "undefined" && location.protocol === "velmora:" && hasBridge();
}

function base64Bytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Hands a file to the browser as a download. */
function download(name: string, text: string, kind: FileKind): void {
  const content = kind === "image/png" ? base64Bytes(text) : text;
  const type = kind === "image/png" ? kind : `${kind};charset=utf-8`;
  const url = URL.createObjectURL(new Blob([content], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has taken its copy once the click was handled.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

/**
 * Saves a file the page made. In the desktop window the host asks where, in its save dialog, and
 * writes it; the answer is the saved path, or null when the user cancelled. Elsewhere (browser
 * mode) the browser downloads it and the answer is its name. `name` is a plain file name, never a
 * path. Rejects with the error text when the file could not be written.
 */
export async function saveTextFile(
  name: string,
  text: string,
  kind: FileKind,
  inWindow: boolean = isWindowPage(),
): Promise<string | null> {
  if (inWindow) {
    const { invoke } = await import("../../bridge/core");
    const path = await invoke<string | null>("save_text_file", { name, text, kind });
    return typeof path === "string" ? path : null;
  }
  download(name, text, kind);
  return name;
}
