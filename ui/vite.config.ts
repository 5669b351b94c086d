import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { versionDefine } from "./version.mjs";

// The shell embeds exactly three files: dist/index.html and one script and one
// stylesheet under dist/assets/ named index-<8-char hash>. Qt WebEngine 6.4 is
// Chromium 102, so nothing newer may reach the output.
export default defineConfig({
  plugins: [react()],
  define: versionDefine(),
  base: "/",
  publicDir: false,
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    target: ["chrome102", "safari15"],
    cssTarget: ["chrome102", "safari15"],
    modulePreload: { polyfill: false },
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    cssCodeSplit: false,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/index-[hash:8].js",
        assetFileNames: "assets/index-[hash:8][extname]",
        codeSplitting: false,
      },
    },
  },
});
