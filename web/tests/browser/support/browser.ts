import { chromium } from 'playwright-core';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { fileURLToPath } from 'node:url';
import { startStaticServer } from './staticServer.mjs';
type StaticServer = Awaited<ReturnType<typeof startStaticServer>>;

const DIST = fileURLToPath(new URL('../../../dist', import.meta.url));
const FAKE_NATIVE = fileURLToPath(new URL('./fakeNative.js', import.meta.url));
export const RESULTS = fileURLToPath(new URL('../../../test-results', import.meta.url));

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    headless: true,
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

export interface PageOptions {
  /** Initial state of the fake native side; `{ outside: true }` opens the page without it. */
  seed?: Record<string, unknown>;
  colorScheme?: 'light' | 'dark';
  reducedMotion?: 'reduce' | 'no-preference';
  viewport?: { width: number; height: number };
}

export interface Session {
  context: BrowserContext;
  page: Page;
}

/** One browser and one static server per test file; a fresh context per test. */
export class Harness {
  private browser: Browser | undefined;
  private server: StaticServer | undefined;

  async start(): Promise<void> {
    [this.browser, this.server] = await Promise.all([launchChromium(), startStaticServer(DIST)]);
  }

  async stop(): Promise<void> {
    await Promise.all([this.browser?.close(), this.server?.close()]);
  }

  async open(options: PageOptions = {}): Promise<Session> {
    const context = await this.browser!.newContext({
      locale: 'en-US',
      viewport: options.viewport ?? { width: 1040, height: 760 },
      colorScheme: options.colorScheme ?? 'light',
      reducedMotion: options.reducedMotion ?? 'reduce',
    });
    await context.addInitScript({ content: `window.__FAKE_SEED__ = ${JSON.stringify(options.seed ?? {})};` });
    await context.addInitScript({ path: FAKE_NATIVE });
    const page = await context.newPage();
    await page.goto(this.server!.url);
    await page.waitForSelector('#root > *');
    return { context, page };
  }
}
