import { execFile } from "node:child_process";
import { promisify } from "node:util";

// The window's save dialog is the toolkit's, outside the page: WebDriver cannot reach it, so the
// tests use it as a person does, with the keyboard, through X (xdotool).

const run = promisify(execFile);
const DIALOG_TITLE = "保存文件";

async function xdotool(args: string[]): Promise<string> {
  const { stdout } = await run("xdotool", args, { env: process.env });
  return stdout.trim();
}

/** The save dialog's X window, once it is on screen. */
export async function findSaveDialog(limitMs = 20_000): Promise<string> {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const ids = await xdotool(["search", "--onlyvisible", "--name", `^${DIALOG_TITLE}$`]).catch(
      () => "",
    );
    if (ids !== "") return ids.split("\n")[0];
    if (Date.now() > deadline) throw new Error(`no "${DIALOG_TITLE}" dialog appeared`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Whether a save dialog is open now. */
export async function isSaveDialogOpen(): Promise<boolean> {
  const ids = await xdotool(["search", "--onlyvisible", "--name", `^${DIALOG_TITLE}$`]).catch(
    () => "",
  );
  return ids !== "";
}

/** The name the dialog proposes (the window's name field holds it, selected). */
async function focusDialog(): Promise<void> {
  const id = await findSaveDialog();
  await xdotool(["windowfocus", "--sync", id]);
}

/** Types `path` (absolute, ASCII) into the dialog's name field and saves. */
export async function saveInDialogAs(path: string): Promise<void> {
  await focusDialog();
  await xdotool(["key", "--clearmodifiers", "ctrl+a"]);
  await xdotool(["type", "--delay", "15", path]);
  await xdotool(["key", "--clearmodifiers", "Return"]);
}

/** Closes the dialog with Escape, as a person who changed their mind. */
export async function cancelSaveDialog(): Promise<void> {
  await focusDialog();
  await xdotool(["key", "--clearmodifiers", "Escape"]);
}
