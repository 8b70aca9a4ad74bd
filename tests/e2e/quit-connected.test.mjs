// Quitting with the tunnel up: Ctrl+Q asks first; "Disconnect and quit" stops the tunnel and the
// application ends with 0.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitFor } from './support/app.mjs';
import { widgetOnScreen } from './support/accessibility.mjs';
import { clickAt, pressKeys } from './support/desktop.mjs';
import { ALICE, connectOffice, launchWithVpn } from './support/vpn-app.mjs';
import { needsRoot } from './support/vpn-network.mjs';

test('Ctrl+Q with the tunnel up asks, stops the tunnel and quits with 0', async (t) => {
  if (!needsRoot(t)) return;
  const { app, vpn } = await launchWithVpn(t);
  await connectOffice(app, ALICE);
  assert.equal((await vpn.tunDevices()).length, 1);

  await pressKeys((await app.mainWindow()).id, 'ctrl+q');
  const confirmation = await app.nativeWindow('the quit confirmation');
  // The page behind the alert; the alert is a native window, out of WebDriver's sight.
  await app.screenshot('quit-asked');
  // Its first button keeps the application running: the second one is clicked where GTK put it.
  await clickAt(await widgetOnScreen('push button', 'Disconnect and quit'));
  assert.equal(await app.exitCode('the application to quit'), 0);
  assert.equal(await confirmation.shown(), false);
  await waitFor(async () => (await vpn.tunDevices()).length === 0, 'the TUN device to go');
});
