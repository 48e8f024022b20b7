import { hasBridge } from "../../bridge/hasBridge";
import { canSaveFiles, saveTextFile } from "../run/saveFile";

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
  canDownload: boolean = canSaveFiles(),
): Promise<SavedTo> {
  if (canDownload) {
    saveTextFile(name, text, "application/json;charset=utf-8");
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
