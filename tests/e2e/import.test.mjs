// Import through the real GTK open panel: the path is typed into it, the review dialog shows what
// the profile says, and the committed profile is listed.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { App } from './support/app.mjs';
import { importProfile } from './support/profiles.mjs';
import { paths } from './support/paths.mjs';

test('a profile chosen in the open panel is reviewed, added and listed', async (t) => {
  const app = await App.launch(t);
  await app.connectionsView();
  const review = await importProfile(app, path.join(paths.profiles, 'typical.ovpn'));
  const facts = await review.facts();
  assert.deepEqual(facts, {
    Server: 'vpn.example.test',
    Connection: 'UDP · 1194',
    'Network access': 'Default route requested',
    Authentication: 'Certificate',
  });
  await app.screenshot('import-review');
  await review.commit('Office');
  const row = await app.find("//li[@role='group' and @aria-label='Office connection']");
  assert.match(await row.text(), /vpn\.example\.test/);
  assert.equal(await app.count("//li[@role='group']"), 1);
  await app.screenshot('import-listed');
});
