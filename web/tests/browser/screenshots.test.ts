import { afterAll, beforeAll, expect, test } from 'vitest';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { Harness, RESULTS } from './support/browser';
import { profile } from './support/profiles';

// Screenshots of every view and the main dialogs, kept as test artifacts in test-results/.
const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const SHOTS = join(RESULTS, 'screenshots');
const office = profile({ name: 'Office Berlin', host: 'berlin.corp.example.com' });
const lab = profile({ name: 'Home lab', host: 'lab.example.org', protocol: 'tcp-client', requiresCredentials: true });
const travel = profile({ name: 'Travel', host: 'travel.example.net', challenge: 'Authenticator code' });
const now = Date.now();
const seed = {
  profiles: [office, lab, travel],
  status: { phase: 'connected', profileId: office.id, connectedAt: now - 3_723_000 },
  logs: [
    { timestamp: now - 60_000, level: 'info', message: 'Connection setup started.' },
    { timestamp: now - 58_000, level: 'info', message: 'Connection requested.' },
    { timestamp: now - 50_000, level: 'error', message: 'The server did not answer in time.' },
    { timestamp: now - 30_000, level: 'info', message: 'VPN state: connected.' },
  ],
  files: [{ name: 'studio-vpn', host: 'vpn.studio.example', port: '1194', protocol: 'udp', requiresCredentials: true }],
  updates: { available: true, canCheck: true, retryInstallation: false, automatic: true, installing: false, lastChecked: now - 3_600_000 },
};

const SIZES = [
  { name: '1040x760', width: 1040, height: 760 },
  // Tall enough to show the one-column layout whole.
  { name: '740w', width: 740, height: 1300 },
];

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

/** Takes the screenshot anew and checks that it was written as a PNG of the window's size. */
async function shoot(page: Page, name: string) {
  const path = join(SHOTS, `${name}.png`);
  rmSync(path, { force: true });
  await page.waitForTimeout(150);
  await page.screenshot({ path, fullPage: true });
  const png = readFileSync(path);
  expect(png.subarray(0, 8).equals(PNG_SIGNATURE), name).toBe(true);
  // The IHDR chunk follows the signature: width and height as big-endian 32-bit numbers.
  expect({ width: png.readUInt32BE(16), height: png.readUInt32BE(20) }, name).toEqual(page.viewportSize());
}

// Each test renders and captures about ten full pages in software; a slow or busy machine takes
// several times what an idle one does, so these get a limit of their own.
const SCREENSHOT_TEST_MS = 90_000;

for (const scheme of ['light', 'dark'] as const) {
  for (const size of SIZES) {
    const at = (view: string) => `${view}-${scheme}-${size.name}`;
    const open = (seed: Record<string, unknown>) => {
      mkdirSync(SHOTS, { recursive: true });
      return harness.open({
        colorScheme: scheme,
        viewport: { width: size.width, height: size.height },
        seed: { ...seed, preferences: { appearance: 'system' } },
      });
    };

    test(`views and dialogs, ${scheme}, ${size.name}`, async () => {
      const { page, context } = await open(seed);
      await page.getByRole('button', { name: 'Disconnect' }).waitFor();
      // The chart has drawn its first rates (two snapshots apart).
      await page.locator('.chart .download-area').waitFor();
      await shoot(page, at('connections'));

      await page.getByRole('group', { name: 'Home lab connection' }).getByRole('button', { name: 'Connection actions' }).click();
      await shoot(page, at('row-menu'));
      await page.keyboard.press('Escape');

      await page.getByRole('button', { name: 'Import profile' }).click();
      await shoot(page, at('import-dialog'));
      await page.getByRole('dialog').getByRole('button', { name: 'Choose .ovpn file' }).click();
      await page.getByRole('dialog', { name: 'Review your profile' }).waitFor();
      await shoot(page, at('review-dialog'));
      await page.keyboard.press('Escape');

      await page.getByRole('group', { name: 'Home lab connection' }).locator('.row-select').click();
      await page.getByRole('button', { name: 'Connect', exact: true }).click();
      await page.getByRole('dialog', { name: 'Switch to Home lab?' }).getByRole('button', { name: 'Switch connection' }).click();
      await page.getByRole('dialog', { name: 'Sign in to Home lab' }).waitFor();
      await shoot(page, at('sign-in-dialog'));
      await page.keyboard.press('Escape');

      await page.getByRole('button', { name: 'Activity' }).click();
      await shoot(page, at('activity'));
      await page.getByRole('button', { name: 'Settings' }).click();
      await shoot(page, at('settings'));
      await page.getByRole('button', { name: 'Privacy and licenses' }).click();
      await shoot(page, at('privacy-dialog'));
      await page.keyboard.press('Escape');
      await context.close();
    }, SCREENSHOT_TEST_MS);

    test(`empty library, ${scheme}, ${size.name}`, async () => {
      const { page, context } = await open({});
      await page.getByText('Add your first connection').waitFor();
      await shoot(page, at('empty'));
      await context.close();
    }, SCREENSHOT_TEST_MS);
  }
}
