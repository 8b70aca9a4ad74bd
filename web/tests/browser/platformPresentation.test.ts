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

// Every text and tooltip the page can show, as the user meets it, after each step of `visit`.
async function textsAlong(page: Page, visit: Array<() => Promise<unknown>>) {
  const seen: string[] = [];
  const collect = () =>
    page.evaluate(() => {
      const texts = [document.body.innerText];
      for (const e of document.querySelectorAll('*')) {
        for (const name of ['title', 'aria-label', 'placeholder', 'alt']) {
          const value = e.getAttribute(name);
          if (value) texts.push(value);
        }
      }
      return texts;
    });
  for (const step of visit) {
    await step();
    seen.push(...(await collect()));
  }
  return seen.join('\n');
}

test('on Linux no text of the page names another system or its settings', async () => {
  const lab = profile({ name: 'Lab', requiresCredentials: true, requiresKeyPassword: true, challenge: 'Code' });
  const other = profile({ name: 'Other' });
  const { page, context } = await harness.open({
    seed: {
      platform: 'linux',
      profiles: [lab, other],
      status: { phase: 'connected', profileId: other.id, connectedAt: Date.now() },
      logs: [{ timestamp: Date.now(), level: 'info', message: 'Connection requested.' }],
      updates: { available: true, automatic: true, canCheck: true, installing: false, retryInstallation: false, lastChecked: Date.now() },
    },
  });
  page.setDefaultTimeout(5000);
  const button = (name: string) => () => page.getByRole('button', { name, exact: true }).first().click();
  const escape = () => page.keyboard.press('Escape');
  const texts = await textsAlong(page, [
    () => page.getByText('Your connections').first().waitFor(),
    button('Import profile'), escape,
    () => page.getByRole('button', { name: 'Connection actions' }).first().click(), escape,
    () => page.getByRole('group', { name: 'Lab connection' }).locator('.row-select').click(),
    button('Connect'), button('Switch connection'), escape,
    button('Profile details'), button('Remove profile…'), escape,
    button('Activity'),
    button('Settings'),
    button('Privacy and licenses'), escape,
  ]);
  expect(texts).toContain('Sign in to Lab');
  expect(texts).toContain('Remove Lab?');
  expect(texts).toContain('reduced-motion');
  for (const word of [/\bMac\b/, /macOS/, /Keychain/, /⌘/, /System Settings/, /Reduce Motion/, /website edition/]) {
    expect(texts).not.toMatch(word);
  }
  await context.close();
});
