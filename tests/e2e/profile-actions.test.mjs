// A listed profile renamed from its row, its details shown, and removed from the details dialog.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { App, waitFor } from './support/app.mjs';
import { dialogFacts, dialogOf, importProfile, rowAction, rowOf } from './support/profiles.mjs';
import { paths } from './support/paths.mjs';

test('a profile is renamed, shows its details and is removed', async (t) => {
  const app = await App.launch(t);
  await app.connectionsView();
  await (await importProfile(app, path.join(paths.profiles, 'typical.ovpn'))).commit('Office');

  await rowAction(app, 'Office', 'Rename connection');
  await (await app.find(`${dialogOf('Rename connection')}//input`)).type('Head office');
  await app.click(`${dialogOf('Rename connection')}//button[normalize-space(.)='Save name']`);
  await app.find(rowOf('Head office'));
  assert.equal(await app.count(rowOf('Office')), 0);

  await rowAction(app, 'Head office', 'Connection details');
  assert.deepEqual(await dialogFacts(app, 'Profile details'), {
    Server: 'vpn.example.test:1194',
    Protocol: 'OpenVPN · UDP',
    'Network access': 'Default route requested',
    Added: await app.session.execute('return new Date().toLocaleDateString();'),
  });
  await app.screenshot('profile-details');

  await app.click(`${dialogOf('Profile details')}//button[normalize-space(.)='Remove profile…']`);
  await app.click(`${dialogOf('Remove Head office?')}//button[normalize-space(.)='Remove profile']`);
  await waitFor(async () => (await app.count("//li[@role='group']")) === 0, 'the row to go');
  assert.match(await (await app.connectionsView()).text(), /Add your first connection/);
});
