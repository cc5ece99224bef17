import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Plugin } from "vite";

const root = import.meta.dirname;

// The export holds the 404 page as "404.html" and as "404/index.html"; the second is written from
// the first, so there is one source of it.
const notFoundFolderPage: Plugin = {
  name: "marlix-404-folder-page",
  apply: "build",
  generateBundle() {
    this.emitFile({
      type: "asset",
      fileName: "404/index.html",
      source: readFileSync(resolve(root, "public/404.html")),
    });
  },
};

// One HTML document per page (the 404 page is a static file in public/); the desktop shell maps "recording/" to
// "/recording/index.html" and so on, so every page keeps its own folder.
export const pages: Record<string, string> = {
  index: "index.html",
  recording: "recording/index.html",
  "meeting-toast": "meeting-toast/index.html",
  recap: "recap/index.html",
  vorbereiten: "vorbereiten/index.html",
  viewer: "viewer/index.html",
  toaster: "toaster/index.html",
  mvp2: "mvp2/index.html",
  mvp3: "mvp3/index.html",
};

export default defineConfig({
  root,
  // Relative asset addresses work under marlix://localhost/ and in nested page folders.
  base: "./",
  plugins: [react(), tailwindcss(), notFoundFolderPage],
  resolve: { alias: { "@": resolve(root, "src") } },
  build: {
    outDir: resolve(root, "out"),
    emptyOutDir: true,
    assetsDir: "assets",
    rollupOptions: {
      input: Object.fromEntries(Object.entries(pages).map(([k, v]) => [k, resolve(root, v)])),
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/unit/setup.ts"],
    // Guards against hangs only; a loaded CI machine needs time to load the component tree.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    env: {
      VITE_ORVIX_DEFAULT_URL: "https://kb.test",
      VITE_CONTROL_PLANE_URL: "https://cp.test",
      VITE_ORVIX_SERVICE_KEY: "svc-key-for-tests",
    },
  },
});
