// Connecting while no tunnel host answers: the page shows the failure and says what is missing.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { App, waitFor } from './support/app.mjs';
import { answerPrivacyAlert, pressPower, shownPhase, signIn } from './support/connection.mjs';
import { importProfile } from './support/profiles.mjs';
import { paths } from './support/paths.mjs';

test('connecting with no tunnel host answering shows the failure on the page', async (t) => {
  const app = await App.launch(t, { env: (home) => ({ QUORVI_TUNNEL_SOCKET: path.join(home, 'tunnel.sock') }) });
  await app.connectionsView();
  await (await importProfile(app, path.join(paths.profiles, 'user-pass.ovpn'))).commit('Office');
  assert.equal((await shownPhase(app)).phase, 'disconnected');

  await pressPower(app, 'Connect');
  await signIn(app, 'Office', { username: 'alice', password: 'not-used', savePassword: false, response: '123456' });
  await answerPrivacyAlert(app, 'Return');
  const shown = await waitFor(async () => {
    const now = await shownPhase(app);
    return now.phase === 'error' && now;
  }, 'the error phase');
  assert.match(shown.message, /tunnel service is not running/);
  assert.ok(shown.message.includes(path.join(app.home, 'tunnel.sock')), shown.message);
  await app.screenshot('connect-without-host');
});
