import { afterAll, beforeAll, expect, test } from 'vitest';
import { Harness } from './support/browser';

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const REFUSAL = 'Open the installed Quorvi VPN application to use this feature.';

test('outside the application the page is a preview whose actions explain themselves', async () => {
  const { page, context } = await harness.open({ seed: { outside: true } });
  await page.getByText('Design preview · VPN controls are available in the desktop app.').waitFor();
  expect(await page.getByText('Add your first connection').isVisible()).toBe(true);
  // Not "macos": no title strip and no import from the other client.
  expect(await page.locator('.title-strip').count()).toBe(0);
  expect(await page.getByText('Import from OpenVPN Connect').count()).toBe(0);
  expect(await page.locator('footer').textContent()).toContain('Not connected');

  await page.getByRole('region', { name: 'Your connections' }).getByRole('button', { name: 'Choose .ovpn file' }).click();
  await expect.poll(() => page.getByRole('alert').textContent()).toBe(REFUSAL);

  await page.getByRole('button', { name: 'Settings' }).click();
  expect(await page.getByText('Version 0.1.4').isVisible()).toBe(true);
  expect(await page.getByText('Software updates').count()).toBe(0);
  await page.getByRole('button', { name: 'Dismiss error' }).click();
  await page.getByRole('group', { name: 'Appearance' }).getByRole('button', { name: 'Dark' }).click();
  await expect.poll(() => page.getByRole('alert').textContent()).toBe(REFUSAL);
  expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');

  await page.getByRole('button', { name: 'Dismiss error' }).click();
  await page.getByRole('button', { name: 'Activity' }).click();
  expect(await page.getByText('No activity yet').isVisible()).toBe(true);
  await page.getByRole('button', { name: 'Export diagnostics' }).click();
  await expect.poll(() => page.getByRole('alert').textContent()).toBe(REFUSAL);
  await context.close();
});
