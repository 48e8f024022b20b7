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

export default defineConfig({
  root: "ui",
  base: "/",
  publicDir: false,
  plugins: [react(), tailwindcss(), favicon()],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    // Everything is embedded and served locally: no inlining of fonts into CSS as data URLs.
    assetsInlineLimit: 0,
    target: "es2022",
  },
  server: { port: 5173, strictPort: true },
});
