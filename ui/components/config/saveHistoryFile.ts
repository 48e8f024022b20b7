import { hasBridge } from "../../bridge/hasBridge";

/** Whether the page downloads files itself: everywhere but the desktop window. */
function canDownload(): boolean {
  return typeof location === "undefined" || location.protocol !== "velmora:";
}

function download(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "application/json;charset=utf-8" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has taken its copy once the click was handled.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

/** Where the exported history went. */
export type SavedTo =
  | { kind: "file"; path: string }
  | { kind: "download" }
  | { kind: "clipboard" }
  | { kind: "cancelled" };

/** The shell's answer to a command this host does not have. */
const MISSING_COMMAND = /^Command save_text_file not (found|allowed by ACL)$/;

/**
 * Hands the exported history to the user: a download in browser mode; in the window, the host's
 * save dialog (`save_text_file`) where the host has it, else the clipboard. Rejects with the
 * error text when the file could not be written.
 */
export async function saveHistoryFile(
  name: string,
  text: string,
  downloads: boolean = canDownload(),
): Promise<SavedTo> {
  if (downloads) {
    download(name, text);
    return { kind: "download" };
  }
  if (hasBridge()) {
    const { invoke } = await import("../../bridge/core");
    try {
      const path = await invoke<string | null>("save_text_file", {
        name,
        text,
        kind: "application/json",
      });
      return typeof path === "string" ? { kind: "file", path } : { kind: "cancelled" };
    } catch (reason) {
      if (!(typeof reason === "string" && MISSING_COMMAND.test(reason))) throw reason;
    }
  }
  await navigator.clipboard.writeText(text);
  return { kind: "clipboard" };
}
