import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { readFileSync } from "node:fs";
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
  server: { port: 5173, strictPort: true },
});
