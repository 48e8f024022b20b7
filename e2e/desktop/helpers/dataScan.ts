import { lstatSync, readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";

/** Every regular file under `root`, at any depth (links are not followed). */
export function filesUnder(root: string): string[] {
  const files: string[] = [];
  for (const entry of readdirSync(root, { withFileTypes: true })) {
    const path = join(root, entry.name);
    if (entry.isDirectory()) files.push(...filesUnder(path));
    else if (entry.isFile()) files.push(path);
  }
  return files;
}

/**
 * The forms a text takes when stored in the clear: UTF-8 (JSON files), UTF-16 in both byte
 * orders (the web view's storage databases keep text as UTF-16) and base64 of the UTF-8 bytes.
 */
function clearForms(text: string): Array<[string, Buffer]> {
  const utf16be = Buffer.from(text, "utf16le");
  utf16be.swap16();
  return [
    ["UTF-8", Buffer.from(text, "utf8")],
    ["UTF-16LE", Buffer.from(text, "utf16le")],
    ["UTF-16BE", utf16be],
    ["base64", Buffer.from(Buffer.from(text, "utf8").toString("base64"), "utf8")],
  ];
}

/** The files under `root` that hold `text` in any clear form, as "path (form)". */
export function filesHolding(root: string, text: string): string[] {
  const forms = clearForms(text);
  const hits: string[] = [];
  for (const file of filesUnder(root)) {
    let bytes: Buffer;
    try {
      if (lstatSync(file).size === 0) continue;
      bytes = readFileSync(file);
    } catch {
      continue; // gone meanwhile (a cache file)
    }
    for (const [form, needle] of forms) {
      if (bytes.includes(needle)) hits.push(`${relative(root, file)} (${form})`);
    }
  }
  return hits;
}
