// The window as the desktop meets it: closing it with a tray hides it, a second launch brings it
// back, and the application menu's accelerators and button reach the application.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { App, homeEnvironment, waitFor } from './support/app.mjs';
import { widgetOnScreen } from './support/accessibility.mjs';
import { clickAt, pressKeys, startTrayHost, xdotool } from './support/desktop.mjs';
import { paths } from './support/paths.mjs';

test('closing the window with a tray hides it; a second launch brings it back', async (t) => {
  await startTrayHost(t);
  const app = await App.launch(t);
  await app.connectionsView();
  const window = await app.mainWindow();
  assert.ok(window, 'the main window is shown');
  await app.screenshot('window-before-close');
  // The window's own close button, first in the title strip's button row.
  await xdotool('mousemove', '--window', window.id, '30', '20', 'click', '1');
  await waitFor(async () => !(await app.mainWindow()), 'the window to hide');
  assert.ok(app.running(), 'the application keeps running behind the tray');

  // The second start finds the first on the session bus, hands it the activation and ends.
  const second = await promisify(execFile)(paths.app, [], { env: { ...process.env, ...homeEnvironment(app.home) } });
  assert.equal(second.stderr.includes('could not start'), false);
  await waitFor(() => app.mainWindow(), 'the window to come back');
  await app.connectionsView();
  await app.screenshot('window-back');
});

test('Ctrl+0 keeps the window shown and focused; Ctrl+Q quits with 0', async (t) => {
  const app = await App.launch(t);
  await app.connectionsView();
  const window = await app.mainWindow();
  await pressKeys(window.id, 'ctrl+0');
  assert.ok(await app.mainWindow());
  assert.equal(await xdotool('getwindowfocus'), window.id);
  // Nothing is connected: the platform agrees to the quit at once.
  await pressKeys(window.id, 'ctrl+q');
  assert.equal(await app.exitCode('the application to quit'), 0);
});

test('the application menu button opens the application menu, whose Quit ends the application', async (t) => {
  const app = await App.launch(t);
  await app.connectionsView();
  await clickAt(await widgetOnScreen('toggle button', 'Menu'));
  await clickAt(await widgetOnScreen('menu', 'Quorvi VPN'));
  await clickAt(await widgetOnScreen('menu item', 'Quit Quorvi VPN'));
  assert.equal(await app.exitCode('the application to quit'), 0);
});
