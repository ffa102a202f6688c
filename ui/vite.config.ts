import { readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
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

// The checkout's chunks run nearly whole when the window opens. V8 is told so by a comment at the top
// of the file, and compiles all their functions on the worker thread that compiles each file as it
// arrives, instead of one at a time on the page's thread as each is first called (Chromium keeps no
// compiled code of a module between starts). Put in the written files: the minifier would drop the
// comment, and the build puts its own first line in a chunk after every plugin's hooks.
function compileCheckoutWhole(): Plugin {
  return {
    name: "compile-checkout-whole",
    apply: "build",
    async writeBundle(options, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== "chunk" || !chunk.name.startsWith("checkout")) continue;
        const file = join(options.dir ?? "dist", chunk.fileName);
        await writeFile(file, `//# allFunctionsCalledOnLoad\n${await readFile(file, "utf8")}`);
      }
    },
  };
}

export default defineConfig({
  plugins: [vue(), tailwindcss(), preloadTextFace(), compileCheckoutWhole()],
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    rolldownOptions: {
      output: {
        codeSplitting: {
          // The window opens on the checkout: its frame, its page and all they import come as a few
          // files, fetched beside the entry, instead of some fifty small ones. A few, not one: the
          // browser compiles each file on a thread of its own while it waits, and the page runs once
          // the slowest is done. Each group (the framework libraries, which every page uses; the
          // checkout's own code and the rest it imports) is cut near a size of its source, before
          // minifying, that makes two or three files of it: the one 180 KB file of the checkout's
          // code took the longest to compile, about 55 ms, while the page waited.
          groups: [
            {
              name: "checkout-libs",
              test: /node_modules[\\/](@vue|vue-router|pinia|tailwind-merge|clsx)[\\/]/,
              priority: 1,
              maxSize: 500_000,
            },
            { name: "checkout", test: /src[\\/](main[\\/]app-layout|pages[\\/]pos[\\/]pos-page)\.vue/, maxSize: 200_000 },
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
