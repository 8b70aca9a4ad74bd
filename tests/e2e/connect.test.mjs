// Connecting a profile with a user name and password to a real OpenVPN server: the privacy alert
// (declined once, then accepted), the sign-in with the password saved, the connected pane while
// traffic flows through the tunnel, a second connect with the saved password, and a third that
// stops keeping it.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { waitFor } from './support/app.mjs';
import {
  answerPrivacyAlert,
  errorBanner,
  phasesSeen,
  pressPower,
  recordPhases,
  signIn,
  trafficTotals,
  waitForPhase,
} from './support/connection.mjs';
import { captureScreen } from './support/desktop.mjs';
import { dialogOf, factsIn } from './support/profiles.mjs';
import { ALICE, connectOffice, launchWithVpn, PROFILE } from './support/vpn-app.mjs';
import { needsRoot } from './support/vpn-network.mjs';

const SIGN_IN = dialogOf(`Sign in to ${PROFILE}`);

// The credentials the application keeps in the run's keyring, read the way a user would check
// (secret-tool); each item's attributes and secret come as "name = value" lines.
async function savedCredentials() {
  const { stdout } = await promisify(execFile)('secret-tool', ['search', '--all', 'xdg:schema', 'com.quorvi.vpn.GenericPassword']);
  return stdout
    .split(/^\[.*\]$/m)
    .filter((item) => /^label = Quorvi VPN credentials-/m.test(item))
    .map((item) => JSON.parse(/^secret = (.*)$/m.exec(item)[1]));
}

test('a password profile connects, shows the tunnel and its traffic, and keeps the saved password', async (t) => {
  if (!needsRoot(t)) return;
  const { app, vpn } = await launchWithVpn(t);

  await pressPower(app, 'Connect');
  await signIn(app, PROFILE, { ...ALICE, savePassword: true });
  await app.nativeWindow('the privacy alert');
  await captureScreen('privacy-alert');
  await answerPrivacyAlert(app, 'Escape');
  assert.equal(await errorBanner(app), 'Connection cancelled.');
  assert.equal((await waitForPhase(app, 'disconnected')).phase, 'disconnected');

  await recordPhases(app);
  await connectOffice(app, { ...ALICE, savePassword: true });
  const seen = await phasesSeen(app);
  assert.deepEqual(seen.slice(seen.indexOf('connecting')), ['connecting', 'connected'], seen.join(' → '));
  const facts = await factsIn(app, "//section[@aria-label='Connection details']");
  assert.equal(facts['Tunnel address'], '10.8.0.2');
  assert.equal(facts['Network access'], 'Only server-defined routes use this VPN');

  const before = await trafficTotals(app);
  assert.equal(await vpn.ping(5), 5, 'the server answers through the tunnel');
  const after = await waitFor(async () => {
    const now = await trafficTotals(app);
    return now.download !== before.download && now.upload !== before.upload && now;
  }, 'the counters to grow');
  await app.screenshot('connected');
  assert.notDeepEqual(after, before);

  assert.deepEqual(await savedCredentials(), [ALICE]);

  // The dialog offers the saved sign-in: the user name filled in, the saved password kept.
  let password = await signInAgain(app);
  assert.equal(await password.property('placeholder'), 'Saved password');
  assert.equal(await password.property('value'), '');
  await app.screenshot('sign-in-saved');
  await signIn(app, PROFILE, {});
  await waitForPhase(app, 'connected');
  assert.deepEqual(await savedCredentials(), [ALICE]);

  // Unticking "Save password" signs in with the saved password once more; the keyring then keeps
  // only the user name, and the next sign-in waits for a password to be typed.
  await signInAgain(app);
  await signIn(app, PROFILE, { savePassword: false });
  await waitForPhase(app, 'connected');
  assert.deepEqual(await savedCredentials(), [{ username: ALICE.username }]);
  password = await signInAgain(app);
  assert.equal(await password.property('placeholder'), '');
  assert.equal(await (await app.find(`${SIGN_IN}//button[@type='submit']`)).property('disabled'), true);
  await signIn(app, PROFILE, { password: ALICE.password });
  await waitForPhase(app, 'connected');
  assert.deepEqual(await savedCredentials(), [{ username: ALICE.username }]);
});

// Disconnects and opens the sign-in again; once it offers the saved user name, its password field.
async function signInAgain(app) {
  await pressPower(app, 'Disconnect');
  await waitForPhase(app, 'disconnected');
  await pressPower(app, 'Connect');
  const username = `${SIGN_IN}//input[@name='username']`;
  await waitFor(async () => (await (await app.find(username)).property('value')) === ALICE.username, 'the saved user name');
  return app.find(`${SIGN_IN}//input[@name='password']`);
}
