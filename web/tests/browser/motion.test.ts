import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { Harness } from './support/browser';
import { profile } from './support/profiles';

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const office = profile({ name: 'Office' });
const connected = (connectionAnimation?: string) => ({
  profiles: [office],
  status: { phase: 'connected', profileId: office.id, connectedAt: Date.now() },
  preferences: connectionAnimation ? { connectionAnimation } : {},
});

/** How often the first petal layer was turned during `ms`, and its transform afterwards. */
const watchFirstPetal = (page: Page, ms: number) =>
  page.evaluate(async (wait) => {
    const layer = document.querySelector('.petal-1')!;
    let changes = 0;
    const observer = new MutationObserver((records) => (changes += records.length));
    observer.observe(layer, { attributes: true, attributeFilter: ['transform'] });
    await new Promise((r) => setTimeout(r, wait));
    observer.disconnect();
    return { changes, transform: layer.getAttribute('transform') };
  }, ms);

test.each([
  ['no-preference', undefined, true],
  ['reduce', undefined, false],
  ['reduce', 'on', true],
  ['no-preference', 'off', false],
] as const)('with reduced motion "%s" and the preference %s, the petals turn: %s', async (reducedMotion, pref, turns) => {
  const { page, context } = await harness.open({ reducedMotion, seed: connected(pref) });
  await page.getByRole('button', { name: 'Disconnect' }).waitFor();
  const { changes, transform } = await watchFirstPetal(page, 1000);
  if (turns) {
    expect(transform).toMatch(/^rotate\(-?[\d.]+ 180 166\)$/);
    // At most 30 drawn frames a second.
    expect(changes).toBeGreaterThan(0);
    expect(changes).toBeLessThanOrEqual(31);
  } else {
    expect(changes).toBe(0);
    expect(transform).toBeNull();
  }
  await context.close();
});

test('a hidden page stops the rotation and the petals return to rest', async () => {
  const { page, context } = await harness.open({ reducedMotion: 'no-preference', seed: connected('on') });
  await page.getByRole('button', { name: 'Disconnect' }).waitFor();
  await page.waitForFunction(() => document.querySelector('.petal-1')?.hasAttribute('transform'));
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  // The rotation stops on a later frame; once the petals are at rest, nothing turns them again.
  await page.waitForFunction(() => !document.querySelector('.petal-1')?.hasAttribute('transform'));
  const { changes, transform } = await watchFirstPetal(page, 300);
  expect(transform).toBeNull();
  expect(changes).toBe(0);
  await context.close();
});

test('chart lines keep their width however the chart is stretched', async () => {
  const { page, context } = await harness.open({ seed: connected() });
  await page.locator('.download-line').waitFor();
  const styles = await page.evaluate(() =>
    ['.download-line', '.upload-line', '.grid-line'].map((s) => {
      const style = getComputedStyle(document.querySelector(s)!);
      return [style.strokeWidth, style.vectorEffect];
    }),
  );
  expect(styles).toEqual([
    ['1.7px', 'non-scaling-stroke'],
    ['1.7px', 'non-scaling-stroke'],
    ['1px', 'non-scaling-stroke'],
  ]);
  await context.close();
});
