import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { Harness } from './support/browser';
import { fakeOf } from './support/fake';
import { profile } from './support/profiles';

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

test('on Linux the page keeps the title strip and names Ctrl, the keyring and the system tray', async () => {
  const lab = profile({ name: 'Lab', requiresCredentials: true });
  const { page, context } = await harness.open({ seed: { platform: 'linux', profiles: [lab] } });
  expect(await page.locator('.title-strip').count()).toBe(1);
  expect(await page.getByRole('button', { name: 'Import profile' }).getAttribute('title')).toBe('Import profile · Ctrl+O');

  await page.getByRole('button', { name: 'Import profile' }).click();
  const dialog = page.getByRole('dialog', { name: 'Import a VPN profile' });
  await dialog.waitFor();
  expect(await dialog.getByText('Import from OpenVPN Connect').count()).toBe(0);
  await page.keyboard.press('Escape');

  await page.getByRole('button', { name: 'Connect', exact: true }).click();
  const signIn = page.getByRole('dialog', { name: 'Sign in to Lab' });
  expect(await signIn.getByText('Save password in the keyring').isVisible()).toBe(true);
  await page.keyboard.press('Escape');

  await page.getByRole('button', { name: 'Settings' }).click();
  expect(await page.getByText('System tray access').isVisible()).toBe(true);
  expect(await page.getByText('Menu bar access').count()).toBe(0);
  await context.close();

  const empty = await harness.open({ seed: { platform: 'linux' } });
  await empty.page.getByText('Add your first connection').waitFor();
  expect(await empty.page.getByText('Import from OpenVPN Connect').count()).toBe(0);
  await empty.context.close();
});

function box(page: Page, selector: string) {
  return page.locator(selector).first().evaluate((e) => {
    const r = e.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, scrolls: e.scrollHeight > e.clientHeight };
  });
}

for (const platform of ['linux', 'macos']) {
  test(`on ${platform}, many profiles scroll in their list with the inspector, footer and banners in sight`, async () => {
    const profiles = Array.from({ length: 9 }, () => profile());
    const { page, context } = await harness.open({ seed: { platform, profiles } });
    await fakeOf(page).failNext('connect', 'The connection could not be started.');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.getByRole('alert').waitFor();
    const height = page.viewportSize()!.height;

    const list = await box(page, '.profile-list');
    const inspector = await box(page, '.inspector');
    const footer = await box(page, 'footer');
    const banner = await box(page, '[role="alert"]');
    expect(list.scrolls).toBe(true);
    expect(banner.top).toBeGreaterThanOrEqual(0);
    expect(inspector.top).toBeGreaterThanOrEqual(list.bottom);
    expect(inspector.bottom).toBeLessThanOrEqual(footer.top);
    expect(footer.bottom).toBeLessThanOrEqual(height);
    // Nothing scrolls the window itself away.
    expect(await page.evaluate(() => document.scrollingElement!.scrollTop)).toBe(0);
    expect(await page.locator('main').evaluate((e) => e.scrollTop)).toBe(0);
    await context.close();
  });
}
