import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { Harness } from './support/browser';
import { fakeOf } from './support/fake';
import { profile } from './support/profiles';

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const theme = (page: Page) => page.evaluate(() => document.documentElement.dataset.theme);
const background = (page: Page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

describe('settings', () => {
  test('each control sends one preference and shows the stored value once the snapshot has it', async () => {
    const { page, context } = await harness.open();
    const fake = fakeOf(page);
    await page.keyboard.press('Control+,');
    const reconnect = page.getByRole('switch', { name: 'Reconnect after interruption' });
    expect(await reconnect.isChecked()).toBe(true);
    await fake.hold('setPreferences');
    await reconnect.click();
    // Until the native side has stored it, the switch keeps showing the stored value.
    expect(await reconnect.isChecked()).toBe(true);
    await fake.release('setPreferences');
    await expect.poll(() => reconnect.isChecked()).toBe(false);
    expect(await fake.callsOf('setPreferences')).toEqual([{ method: 'setPreferences', params: { reconnect: false } }]);

    await page.getByRole('group', { name: 'Connection animation' }).getByRole('button', { name: 'Off' }).click();
    await page.getByRole('switch', { name: 'Launch at login' }).click();
    await page.getByRole('switch', { name: 'Check for updates automatically' }).click();
    await expect.poll(() => fake.callsOf('setUpdatePreferences')).toEqual([
      { method: 'setUpdatePreferences', params: { automatic: false } },
    ]);
    expect((await fake.callsOf('setPreferences')).map((c) => c.params)).toEqual([
      { reconnect: false },
      { connectionAnimation: 'off' },
      { launchAtLogin: true },
    ]);
    await expect.poll(() =>
      page.getByRole('group', { name: 'Connection animation' }).getByRole('button', { pressed: true }).textContent(),
    ).toBe('Off');

    await page.getByRole('button', { name: 'Check for updates' }).click();
    await expect.poll(() => page.getByText(/^Last checked /).count()).toBe(1);
    expect(await page.getByText('Menu bar access').isVisible()).toBe(true);
    expect(await page.getByText('Version 0.1.4').isVisible()).toBe(true);
    await context.close();
  });

  test('appearance: light and dark are forced, system follows the system live', async () => {
    const { page, context } = await harness.open({ colorScheme: 'dark' });
    await page.getByRole('button', { name: 'Settings' }).click();
    expect(await theme(page)).toBe('light');
    expect(await background(page)).toBe('rgb(250, 250, 253)');
    const appearance = page.getByRole('group', { name: 'Appearance' });
    await appearance.getByRole('button', { name: 'Dark' }).click();
    await expect.poll(() => theme(page)).toBe('dark');
    expect(await background(page)).toBe('rgb(27, 29, 39)');
    await appearance.getByRole('button', { name: 'System' }).click();
    await expect.poll(() => theme(page)).toBe('system');
    expect(await background(page)).toBe('rgb(27, 29, 39)');
    await page.emulateMedia({ colorScheme: 'light' });
    expect(await background(page)).toBe('rgb(250, 250, 253)');
    await context.close();
  });

  test('update button texts and the windows label', async () => {
    const updates = { available: true, canCheck: false, retryInstallation: false, automatic: false, installing: true, lastChecked: 0 };
    const { page, context } = await harness.open({ seed: { updates, platform: 'windows' } });
    const fake = fakeOf(page);
    await page.keyboard.press('Control+,');
    const button = page.getByRole('button', { name: 'Restarting…' });
    expect(await button.isDisabled()).toBe(true);
    expect(await page.getByText(/^Last checked/).count()).toBe(0);
    expect(await page.getByText('System tray access').isVisible()).toBe(true);
    await page.evaluate(() => Object.assign(window.__fake.state.updates as object, { installing: false, retryInstallation: true, canCheck: true }));
    await page.getByRole('button', { name: 'Retry installation' }).click();
    await expect.poll(() => fake.callsOf('checkForUpdates')).toHaveLength(1);
    await page.evaluate(() => Object.assign(window.__fake.state.updates as object, { retryInstallation: false, canCheck: false }));
    expect(await page.getByRole('button', { name: 'Update in progress…' }).isDisabled()).toBe(true);
    await page.evaluate(() => Object.assign(window.__fake.state.updates as object, { available: false }));
    await expect.poll(() => page.getByText('Software updates').count()).toBe(0);
    await context.close();
  });

  test('activity lists entries newest first and exports diagnostics', async () => {
    const logs = [
      { timestamp: Date.UTC(2024, 0, 1, 9, 0, 0), level: 'info', message: 'Connection requested.' },
      { timestamp: Date.UTC(2024, 0, 1, 9, 0, 5), level: 'error', message: 'The server did not answer.' },
    ];
    const { page, context } = await harness.open({ seed: { logs } });
    await page.getByRole('button', { name: 'Activity' }).click();
    const rows = page.locator('.activity-row');
    expect(await rows.locator('.activity-message').allTextContents()).toEqual(['The server did not answer.', 'Connection requested.']);
    expect(await rows.first().evaluate((el) => el.classList.contains('error'))).toBe(true);
    await page.getByRole('button', { name: 'Export diagnostics' }).click();
    await expect.poll(() => fakeOf(page).callsOf('exportDiagnostics')).toHaveLength(1);
    await context.close();
  });
});

describe('events and failures', () => {
  test('"native-error" shows its message in the banner and inside an open dialog', async () => {
    const { page, context } = await harness.open();
    const fake = fakeOf(page);
    await expect.poll(() => fake.listenerCount('native-error')).toBe(1);
    await page.getByRole('button', { name: 'Privacy and licenses' }).click();
    await fake.emit('native-error', 'The VPN could not be disconnected.');
    await expect.poll(() => page.getByRole('alert').count()).toBe(2);
    expect(await page.getByRole('dialog').getByRole('alert').textContent()).toBe('The VPN could not be disconnected.');
    await context.close();
  });

  test('a "native-error" stays through dialogs opening and closing until it is dismissed', async () => {
    const first = profile({ name: 'First' });
    const second = profile({ name: 'Second' });
    const { page, context } = await harness.open({ seed: { profiles: [first, second] } });
    const fake = fakeOf(page);
    const message = 'The VPN could not be disconnected.';
    // Read at once, so that a banner that has gone fails the check instead of being waited for.
    const banner = () => page.locator('.notifications').getByRole('alert').allTextContents();
    await expect.poll(() => fake.listenerCount('native-error')).toBe(1);
    await page.getByRole('group', { name: 'Second connection' }).locator('.row-select').click();
    await fake.emit('native-error', message);
    await expect.poll(banner).toEqual([message]);

    await page.getByRole('button', { name: 'Privacy and licenses' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Done' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect(await banner()).toEqual([message]);

    await page.keyboard.press('Control+o');
    await page.getByRole('dialog', { name: 'Import a VPN profile' }).waitFor();
    expect(await page.getByRole('dialog').getByRole('alert').allTextContents()).toEqual([message]);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect(await banner()).toEqual([message]);

    await page.getByRole('button', { name: 'Profile details' }).click();
    const details = page.getByRole('dialog', { name: 'Profile details' });
    expect(await details.getByRole('textbox', { name: 'Profile name' }).inputValue()).toBe('Second');
    expect(await details.getByRole('alert').allTextContents()).toEqual([message]);
    await details.getByRole('button', { name: 'Cancel' }).click();
    expect(await banner()).toEqual([message]);
    expect(await page.getByRole('group', { name: 'Second connection' }).locator('.row-select').getAttribute('aria-pressed')).toBe('true');

    await page.getByRole('button', { name: 'Dismiss error' }).click();
    expect(await page.getByRole('alert').count()).toBe(0);
    await context.close();
  });

  test('"connect-profile" selects the profile and runs its connect flow; an unknown id waits', async () => {
    const first = profile({ name: 'First' });
    const second = profile({ name: 'Second', requiresCredentials: true });
    const { page, context } = await harness.open({ seed: { profiles: [first, second] } });
    const fake = fakeOf(page);
    await expect.poll(() => fake.listenerCount('connect-profile')).toBe(1);
    await page.getByRole('button', { name: 'Activity' }).click();
    await fake.emit('connect-profile', second.id);
    await page.getByRole('dialog', { name: 'Sign in to Second' }).waitFor();
    expect(await page.getByRole('button', { name: 'Connections', exact: true }).getAttribute('aria-current')).toBe('page');
    await page.keyboard.press('Escape');

    await fake.emit('connect-profile', 'NOT-YET-THERE');
    await page.waitForTimeout(1300);
    expect(await fake.callsOf('connect')).toHaveLength(0);
    await page.evaluate(() =>
      window.__fake.state.profiles.push({ ...window.__fake.state.profiles[0], id: 'NOT-YET-THERE', name: 'Late' }),
    );
    await fake.emit('connect-profile', 'NOT-YET-THERE');
    await expect.poll(() => fake.callsOf('connect')).toHaveLength(1);
    expect((await fake.callsOf('connect'))[0].params.profileId).toBe('NOT-YET-THERE');
    await context.close();
  });

  test('a rejection that is not text reads "The native operation failed."', async () => {
    const { page, context } = await harness.open({ seed: { profiles: [profile()] } });
    await fakeOf(page).failNext('connect', { code: 7 });
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await expect.poll(() => page.getByRole('alert').textContent()).toBe('The native operation failed.');
    await context.close();
  });

  test('without a first snapshot the start screen stays; after a failure it offers "Try again"', async () => {
    const { page, context } = await harness.open({ seed: { holds: ['snapshot'] } });
    const fake = fakeOf(page);
    await page.waitForTimeout(300);
    expect(await page.getByText('Opening your connections…').isVisible()).toBe(true);
    await fake.failNext('snapshot', 'The platform returned an invalid response.');
    // The held first request now fails; the poll's next one waits.
    await page.evaluate(() => {
      window.__fake.release('snapshot');
      window.__fake.hold('snapshot');
    });
    await expect.poll(() => page.getByRole('alert').textContent()).toBe('The platform returned an invalid response.');
    expect(await page.getByRole('heading', { name: 'Quorvi VPN' }).isVisible()).toBe(true);
    const before = (await fake.callsOf('snapshot')).length;
    await page.getByRole('button', { name: 'Try again' }).click();
    await expect.poll(async () => (await fake.callsOf('snapshot')).length).toBe(before + 1);
    await fake.release('snapshot');
    await page.getByRole('heading', { name: 'Connection', exact: true }).waitFor();
    await context.close();
  });

  test('the context menu is suppressed everywhere except in editable fields', async () => {
    const { page, context } = await harness.open({ seed: { files: [null] } });
    const prevented = await page.evaluate(() => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.querySelector('.rail')!.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(prevented).toBe(true);
    await page.keyboard.press('Control+o');
    const inField = await page.evaluate(() => {
      const input = document.createElement('input');
      document.querySelector('dialog')!.appendChild(input);
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      input.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(inField).toBe(false);
    await context.close();
  });

  test('the title strip drags the window and a double press toggles maximise', async () => {
    const { page, context } = await harness.open();
    const strip = page.locator('.title-strip');
    await strip.click();
    await strip.dblclick();
    const calls = await page.evaluate(() => window.__fake.callsOf('window_start_dragging').length + window.__fake.callsOf('window_toggle_maximize').length * 100);
    expect(calls).toBe(2 + 100);
    await context.close();
  });
});
