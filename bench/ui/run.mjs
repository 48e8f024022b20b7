// Runs the UI benchmarks under Node: bundles the TypeScript bench with rolldown (installed with
// Vite) and runs it in a jsdom page, so the stores see the same local storage (with its 5 MB
// quota) as in the web view. Usage: node bench/ui/run.mjs
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import { JSDOM } from "jsdom";
import { rolldown } from "rolldown";

const here = new URL(".", import.meta.url).pathname;
const outDir = mkdtempSync(join(tmpdir(), "velmora-ui-bench-"));
const outFile = join(outDir, "uiBench.mjs"); // the entry; lazily imported modules sit beside it

try {
  const bundle = await rolldown({
    input: resolve(here, "uiBench.ts"),
    platform: "node",
    external: [/^node:/],
    logLevel: "silent",
  });
  await bundle.write({ dir: outDir, entryFileNames: "uiBench.mjs", format: "esm" });
  await bundle.close();

  // A 200-round, 8-model history is larger than the web view's 5 MB: the host keeps such
  // stores on disk, so the bench lifts jsdom's quota and measures the cost of writing only.
  const dom = new JSDOM("<!doctype html><html><body></body></html>", {
    url: "http://127.0.0.1/",
    storageQuota: 100_000_000,
  });
  for (const name of ["window", "document", "localStorage", "Storage", "Event"]) {
    globalThis[name] = name === "window" ? dom.window : dom.window[name];
  }
  // The memory figure reads the heap after a collection.
  setFlagsFromString("--expose-gc");
  globalThis.__benchGc = runInNewContext("gc");
  const { main } = await import(pathToFileURL(outFile).href);
  await main();
  dom.window.close();
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
