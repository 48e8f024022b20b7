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
 * Every stored text of a store: the page's local storage entry and, in the host's browser mode,
 * the host's store file under the data folder.
 */
export async function storedTexts(page: Page, dataHome: string, key: string): Promise<string[]> {
  const texts: string[] = [];
  const local = await page.evaluate((k) => localStorage.getItem(k), key);
  if (local !== null) texts.push(local);
  const file = await findFile(dataHome, `${key}.json`);
  if (file) texts.push(await readFile(file, "utf8"));
  return texts;
}
