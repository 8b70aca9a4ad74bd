// Measures the built page in headless Chromium: the bundle's size (raw and Brotli) and the
// time from navigation start to the first rendered frame, and to the first frame that shows
// the Connections view once the first snapshot has arrived. Run `npm run build` first.
import { readdirSync, readFileSync } from 'node:fs';
import { brotliCompressSync, constants } from 'node:zlib';
import { chromium } from 'playwright-core';
import { startStaticServer } from '../tests/browser/support/staticServer.mjs';

const dist = new URL('../dist/', import.meta.url);
const fakeNative = new URL('../tests/browser/support/fakeNative.js', import.meta.url);
const RUNS = 15;

const bundleName = readdirSync(new URL('assets/', dist)).find((f) => f.endsWith('.js'));
const bundle = readFileSync(new URL(`assets/${bundleName}`, dist));
const brotli = brotliCompressSync(bundle, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
const html = readFileSync(new URL('index.html', dist));

const server = await startStaticServer(new URL('.', dist).pathname);
const browser = await chromium.launch({
  headless: true,
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});

const firstPaint = [];
const firstView = [];
for (let i = 0; i < RUNS; i += 1) {
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1040, height: 760 } });
  await context.addInitScript({ content: 'window.__FAKE_SEED__ = {};' });
  await context.addInitScript({ path: fakeNative.pathname });
  // Note the first frame in which the frame of the interface is drawn.
  await context.addInitScript({
    content: `(() => {
      const check = () => document.querySelector('.frame')
        ? (window.__firstView = performance.now()) : requestAnimationFrame(check);
      requestAnimationFrame(check);
    })();`,
  });
  const page = await context.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => window.__firstView !== undefined);
  const times = await page.evaluate(() => ({
    paint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
    view: window.__firstView,
  }));
  firstPaint.push(times.paint);
  firstView.push(times.view);
  await context.close();
}
await browser.close();
await server.close();

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const kb = (n) => `${(n / 1000).toFixed(1)} KB`;
console.log(`bundle ${bundleName}: ${bundle.length} bytes (${kb(bundle.length)}), Brotli ${brotli.length} bytes (${kb(brotli.length)})`);
console.log(`index.html: ${html.length} bytes`);
console.log(`first rendered frame (first contentful paint), median of ${RUNS}: ${median(firstPaint).toFixed(1)} ms`);
console.log(`first frame with the Connections view, median of ${RUNS}: ${median(firstView).toFixed(1)} ms`);
