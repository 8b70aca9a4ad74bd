// A first start with nothing stored: the Connections view shows the empty state with its import action.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { App } from './support/app.mjs';

test('a first start shows the empty Connections view', async (t) => {
  const app = await App.launch(t);
  assert.equal(await app.session.call('GET', '/url'), 'qv://localhost/index.html');
  const view = await app.connectionsView();
  assert.match(await view.text(), /Add your first connection/);
  assert.equal(await app.count("//section[@aria-label='Your connections']//button[normalize-space(.)='Choose .ovpn file']"), 1);
  assert.equal(await app.count("//li[@role='group']"), 0);
  assert.equal(await app.text("//section[@aria-label='Connection']//span[@role='status']"), 'Not connected');
  await app.screenshot('first-start');
});
