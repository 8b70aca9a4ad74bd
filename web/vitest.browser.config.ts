import { defineConfig } from 'vitest/config';

// The browser tests drive the built page in Debian's Chromium; each file owns one browser.
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    testTimeout: 30_000,
    hookTimeout: 60_000,
    maxWorkers: 2,
  },
});
