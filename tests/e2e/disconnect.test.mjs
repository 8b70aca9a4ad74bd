// Disconnecting a real connection: the pane goes back to "Not connected" and the activity view
// lists what happened, step by step.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitFor } from './support/app.mjs';
import { activity, pressPower, waitForPhase } from './support/connection.mjs';
import { ALICE, connectOffice, launchWithVpn } from './support/vpn-app.mjs';
import { needsRoot } from './support/vpn-network.mjs';

test('a disconnect ends the tunnel and the activity view lists the steps', async (t) => {
  if (!needsRoot(t)) return;
  const { app, vpn } = await launchWithVpn(t);
  await connectOffice(app, ALICE);
  assert.equal((await vpn.tunDevices()).length, 1);

  await pressPower(app, 'Disconnect');
  await waitForPhase(app, 'disconnected');
  await waitFor(async () => (await vpn.tunDevices()).length === 0, 'the TUN device to go');
  const steps = (await activity(app)).reverse();
  await app.screenshot('activity-after-disconnect');
  const expected = ['Connection requested.', 'VPN state: connected.', 'VPN disconnected.'];
  assert.deepEqual(steps.filter((step) => expected.includes(step)), expected, steps.join(' / '));
});
