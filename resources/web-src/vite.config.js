import { defineConfig } from "vite";

// The build lands in ../web, which the C++ build embeds as it is: one
// script and one style sheet under /assets/, everything of public/ at the root.
export default defineConfig({
    base: "/",
    build: {
        outDir: "../web",
        emptyOutDir: true,
        assetsDir: "assets",
        assetsInlineLimit: 0,
        sourcemap: false,
        modulePreload: false,
        reportCompressedSize: false,
    },
});
