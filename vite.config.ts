import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";

// The favicon lives beside index.html and is served unhashed at "/favicon.svg".
function favicon(): Plugin {
  return {
    name: "velmora-favicon",
    enforce: "post",
    generateBundle(_options, bundle) {
      for (const [fileName, output] of Object.entries(bundle)) {
        if (/^assets\/favicon-[\w-]+\.svg$/.test(fileName)) delete bundle[fileName];
        if (fileName === "index.html" && output.type === "asset") {
          output.source = String(output.source).replace(
            /\/assets\/favicon-[\w-]+\.svg/g,
            "/favicon.svg",
          );
        }
      }
      this.emitFile({
        type: "asset",
        fileName: "favicon.svg",
        source: readFileSync(new URL("./ui/favicon.svg", import.meta.url)),
      });
    },
  };
}

// The app's code after the entry (loaded by a dynamic import, so the page would only ask for it
// once the entry has run) and the interface's Latin fonts (which the page would only ask for once
// it first draws text) are fetched from the start, alongside the entry.
function preloadStart(): Plugin {
  const INTERFACE_FONT =
    /\/(?:inter-latin-[456]00|jetbrains-mono-latin-[45]00)-normal-[\w-]+\.woff2$/;
  return {
    name: "velmora-preload-start",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, { bundle }) {
        if (!bundle) return [];
        const chunks = Object.values(bundle).filter((output) => output.type === "chunk");
        const appStart = chunks.find((chunk) => chunk.facadeModuleId?.endsWith("/appStart.ts"));
        if (!appStart) throw new Error("preload: the appStart chunk is missing");
        const entries = new Set(
          chunks.filter((chunk) => chunk.isEntry).map((chunk) => chunk.fileName),
        );
        const scripts = [appStart.fileName, ...appStart.imports].filter(
          (file) => !entries.has(file),
        );
        const fonts = Object.keys(bundle).filter((name) => INTERFACE_FONT.test(`/${name}`));
        if (fonts.length !== 5)
          throw new Error(`preload: expected 5 interface fonts, got ${fonts}`);
        return [
          ...scripts.map((file) => ({
            tag: "link",
            attrs: { rel: "modulepreload", crossorigin: true, href: `/${file}` },
            injectTo: "head" as const,
          })),
          ...fonts.map((file) => ({
            tag: "link",
            attrs: {
              rel: "preload",
              as: "font",
              type: "font/woff2",
              crossorigin: true,
              href: `/${file}`,
            },
            injectTo: "head" as const,
          })),
        ];
      },
    },
  };
}

// Some packages of the Markdown stack have a browser build that needs the DOM (KaTeX's HTML goes
// through DOMParser, entities are decoded by an element), which workers lack. Such packages name a
// build for workers in their exports; the worker's bundle takes it (the unit tests run the same
// DOM-free code).
function workerBuilds(): Plugin {
  const chosen = new Map<string, string | null>();
  const workerEntry = (name: string): string | null => {
    if (!chosen.has(name)) {
      let entry: string | null = null;
      try {
        const dir = new URL(`./node_modules/${name}/`, import.meta.url);
        const manifest = JSON.parse(readFileSync(new URL("package.json", dir), "utf8"));
        const root = manifest.exports?.["."] ?? manifest.exports;
        if (typeof root?.worker === "string") entry = fileURLToPath(new URL(root.worker, dir));
      } catch {
        entry = null;
      }
      chosen.set(name, entry);
    }
    return chosen.get(name) ?? null;
  };
  return {
    name: "velmora-worker-builds",
    enforce: "pre",
    resolveId(source) {
      return /^(?:@[\w.-]+\/)?[\w.-]+$/.test(source) ? workerEntry(source) : null;
    },
  };
}

export default defineConfig({
  root: "ui",
  base: "/",
  publicDir: false,
  plugins: [react(), tailwindcss(), favicon(), preloadStart()],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    // Everything is embedded and served locally: no inlining of fonts into CSS as data URLs.
    assetsInlineLimit: 0,
    target: "es2022",
  },
  // The Markdown worker is a module like the page's code.
  worker: { format: "es", plugins: () => [workerBuilds()] },
  server: { port: 5173, strictPort: true },
});
