import { fileURLToPath, URL } from "node:url";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import vue from "@vitejs/plugin-vue";
import tailwindcss from "@tailwindcss/vite";

// The text face of the Latin letters is fetched with the page, not after the first layout asks for
// it: that layout would be made with a fallback face and made again when the face arrives.
function preloadTextFace(): Plugin {
  return {
    name: "preload-text-face",
    apply: "build",
    transformIndexHtml(_, context) {
      const face = Object.keys(context.bundle ?? {}).find((file) => /\/inter-latin-wght-normal-[\w-]+\.woff2$/.test(file));
      if (!face) throw new Error("the Latin text face is missing from the bundle");
      const attrs = { rel: "preload", as: "font", type: "font/woff2", href: `/${face}`, crossorigin: "" };
      return [{ tag: "link", attrs, injectTo: "head" }];
    },
  };
}

export default defineConfig({
  plugins: [vue(), tailwindcss(), preloadTextFace()],
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    rolldownOptions: {
      output: {
        codeSplitting: {
          // The window opens on the checkout: its frame, its page and all they import come as two
          // files, fetched beside the entry, instead of some fifty small ones. Two, not one: the
          // browser compiles each file on a thread of its own while it waits, and the page runs once
          // the slower is done (the framework libraries, which every page uses, are the one; the
          // checkout's own code and the rest it imports, the other).
          groups: [
            { name: "checkout-libs", test: /node_modules[\\/](@vue|vue-router|pinia|tailwind-merge|clsx)[\\/]/, priority: 1 },
            { name: "checkout", test: /src[\\/](main[\\/]app-layout|pages[\\/]pos[\\/]pos-page)\.vue/ },
          ],
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts"],
    setupFiles: ["src/test-setup.ts"],
    // The preview mock hashes PINs in plain JavaScript; a busy machine can take seconds over it.
    testTimeout: 20000,
  },
});
