import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import type { Page } from "playwright-core";

async function findFile(root: string, name: string): Promise<string | null> {
  let entries;
  try {
    entries = await readdir(root, { withFileTypes: true });
  } catch {
    return null;
  }
  for (const entry of entries) {
    const path = join(root, entry.name);
    if (entry.isFile() && entry.name === name) return path;
    if (entry.isDirectory()) {
      const found = await findFile(path, name);
      if (found) return found;
    }
  }
  return null;
}

/**
 * The host's history as its export gives it (the "velmora-sessions" envelope), once the page
 * has sent what it had waiting; null where the page has no host history.
 */
export function exportedHistory(page: Page): Promise<string | null> {
  return page.evaluate(async () => {
    const boot = (window as { __VELMORA_BOOT__?: { history?: unknown } }).__VELMORA_BOOT__;
    const ipc = (window as { __VELMORA_IPC__?: { invoke(c: string, a: object): Promise<unknown> } })
      .__VELMORA_IPC__;
    if (!boot?.history || !ipc) return null;
    await (window as { __velmoraFlush?: () => Promise<void> }).__velmoraFlush?.();
    return ((await ipc.invoke("history_export", {})) as { text: string }).text;
  });
}

/**
 * Every stored text of a store, oldest kind first: the page's local storage entry and, in the
 * host's browser mode, the host's store file under the data folder or, for the conversations,
 * the host's history database (read through its export).
 */
export async function storedTexts(page: Page, dataHome: string, key: string): Promise<string[]> {
  const texts: string[] = [];
  const local = await page.evaluate((k) => localStorage.getItem(k), key);
  if (local !== null) texts.push(local);
  const file = await findFile(dataHome, `${key}.json`);
  if (file) texts.push(await readFile(file, "utf8"));
  if (key === "velmora-sessions") {
    const history = await exportedHistory(page);
    if (history !== null) texts.push(history);
  }
  return texts;
}
