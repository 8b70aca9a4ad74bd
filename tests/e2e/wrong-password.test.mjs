// A password the server refuses: the connection fails with the server's reason, on the page and
// in the activity view.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { activity } from './support/connection.mjs';
import { ALICE, connectOffice, launchWithVpn } from './support/vpn-app.mjs';
import { needsRoot } from './support/vpn-network.mjs';

const FAILED = 'Connection failed (AUTH_FAILED).';

test('a wrong password ends in the error phase with AUTH_FAILED', async (t) => {
  if (!needsRoot(t)) return;
  const { app } = await launchWithVpn(t);
  const shown = await connectOffice(app, { ...ALICE, password: 'wrong horse', savePassword: false }, 'error');
  assert.equal(shown.message, FAILED);
  await app.screenshot('auth-failed');
  assert.ok((await activity(app)).includes(FAILED));
});
