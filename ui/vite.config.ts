import { fileURLToPath, URL } from "node:url";
import { defineConfig } from "vitest/config";
import vue from "@vitejs/plugin-vue";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [vue(), tailwindcss()],
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    rolldownOptions: {
      output: {
        codeSplitting: {
          // The window opens on the checkout: its frame, its page and all they import come as one
          // file, fetched beside the entry, instead of some fifty small ones.
          groups: [{ name: "checkout", test: /src[\\/](main[\\/]app-layout|pages[\\/]pos[\\/]pos-page)\.vue/ }],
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
