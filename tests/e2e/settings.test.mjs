// Settings changed in the Settings view are stored: after a restart the page shows them again.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { App, waitFor } from './support/app.mjs';

const DARK = "//div[@aria-label='Appearance']//button[normalize-space(.)='Dark']";
const RECONNECT = "//input[@aria-label='Reconnect after interruption']";

// What the page shows of the two settings once the snapshot after a change has come back.
async function shownSettings(app) {
  return {
    dark: (await (await app.find(DARK)).attribute('aria-pressed')) === 'true',
    theme: await app.session.execute("return document.documentElement.getAttribute('data-theme');"),
    reconnect: await (await app.find(RECONNECT)).property('checked'),
  };
}

test('appearance dark and reconnect off survive a restart', async (t) => {
  const first = await App.launch(t);
  await first.connectionsView();
  await first.openSettings();
  assert.deepEqual(await shownSettings(first), { dark: false, theme: 'light', reconnect: true });
  await first.click(DARK);
  await waitFor(async () => (await shownSettings(first)).dark, 'dark to be stored');
  await first.click(RECONNECT);
  await waitFor(async () => !(await shownSettings(first)).reconnect, 'reconnect off to be stored');

  const second = await first.restart();
  await second.connectionsView();
  await second.openSettings();
  assert.deepEqual(await shownSettings(second), { dark: true, theme: 'dark', reconnect: false });
  await second.screenshot('settings-after-restart');
});
