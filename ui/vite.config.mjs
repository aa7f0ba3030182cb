import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  // Relative asset URLs: the page is served from the shell's custom scheme.
  base: "./",
  // The build folder's own cache when the native build runs Vite, so nothing is written in ui/.
  cacheDir: process.env.KESTROVA_PAGE_CACHE_DIR || "node_modules/.vite",
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Keep every asset a file: the style policy allows no inline data beyond images.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  test: {
    environment: "happy-dom",
    include: ["tests/unit/**/*.test.ts", "tests/unit/**/*.test.tsx"],
  },
});
