import { defineConfig } from 'vitest/config';

// One script bundle that carries its own style sheet (imported with `?inline` and injected),
// so the shell embeds exactly two files: index.html and the script.
export default defineConfig({
  build: {
    target: 'es2022',
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});
