// The window as the desktop meets it: closing it hides it into a tray (a StatusNotifier host or an
// XEmbed tray) or, with none, minimises it; a second launch brings it
// back, and the application menu's accelerators and button reach the application.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { test } from 'node:test';
import { promisify } from 'node:util';
import path from 'node:path';
import { App, homeEnvironment, waitFor } from './support/app.mjs';
import { importProfile } from './support/profiles.mjs';
import { widgetOnScreen } from './support/accessibility.mjs';
import {
  captureScreen,
  clickAt,
  pressKeys,
  startTrayHost,
  startWindowManager,
  startXEmbedTray,
  windowSizes,
  windowState,
  xdotool,
} from './support/desktop.mjs';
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

// Starts the application under the window manager and clicks its window's own close button (the
// first in the title strip's button row); the application and its window.
async function launchAndClose(t) {
  const app = await App.launch(t);
  await app.connectionsView();
  const window = await app.mainWindow();
  await waitFor(async () => (await windowState(window.id)) === 'Normal', 'the window to be managed');
  await xdotool('mousemove', '--window', window.id, '30', '20', 'click', '1');
  return { app, window };
}

test('without any tray, closing the window minimises it and no stray tray icon window appears', async (t) => {
  await startWindowManager(t);
  const { app, window } = await launchAndClose(t);
  await waitFor(async () => (await windowState(window.id)) === 'Iconic', 'the window to be minimised');
  await captureScreen('window-minimised-without-tray');
  assert.ok(app.running(), 'the application keeps running');
  // AppIndicator's fallback icon, with no tray to dock in, would map as a small window of its own.
  const small = (await windowSizes(app.pid)).filter((w) => w.width < 100 && w.height < 100);
  assert.deepEqual(small, []);
});

test('under a window manager the page opens at 1040 x 760 and is never made smaller than 760 x 650', async (t) => {
  await startWindowManager(t);
  const app = await App.launch(t);
  await app.connectionsView();
  const window = await app.mainWindow();
  await waitFor(async () => (await windowState(window.id)) === 'Normal', 'the window to be managed');
  const pageSize = async () => {
    const [width, height] = await app.session.execute('return [window.innerWidth, window.innerHeight];');
    return { width, height };
  };
  assert.deepEqual(await pageSize(), { width: 1040, height: 760 });
  // The window manager keeps the window to the minimum it was told, whatever size is asked for.
  await xdotool('windowsize', window.id, '300', '200');
  await waitFor(async () => (await pageSize()).width < 1040, 'the window to shrink');
  assert.deepEqual(await pageSize(), { width: 760, height: 650 });
  // The X window holds GTK's own frame around the page as well.
  const shown = (await windowSizes(app.pid)).find((w) => w.id === window.id);
  assert.ok(shown.width >= 760 && shown.height >= 650, JSON.stringify(shown));
});

test('with an XEmbed tray, closing the window hides it into the tray', async (t) => {
  await startWindowManager(t);
  await startXEmbedTray(t);
  const { app, window } = await launchAndClose(t);
  await waitFor(async () => (await windowState(window.id)) === 'Withdrawn', 'the window to be hidden');
  assert.ok(app.running(), 'the application keeps running behind the tray');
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

// The page's tooltips are the web view's own GTK tooltips (from title attributes), which come
// back when the pointer moves on: an opener's must not come back over what it opened.
test("the tooltip of a row's actions button does not come back over its menu", async (t) => {
  const app = await App.launch(t);
  await app.connectionsView();
  await (await importProfile(app, path.join(paths.profiles, 'typical.ovpn'))).commit('Office');
  const window = await app.mainWindow();
  const [x, y, width, height] = await app.session.execute(
    "const r = document.querySelector(\"button[aria-label='Connection actions']\").getBoundingClientRect();" +
      'return [r.x, r.y, r.width, r.height];',
  );
  const origin = await xdotool('getwindowgeometry', '--shell', window.id);
  const at = (key) => Number(new RegExp(`${key}=(-?\\d+)`).exec(origin)[1]);
  await xdotool('mousemove', '--sync', String(Math.round(at('X') + x + width / 2)), String(Math.round(at('Y') + y + height / 2)));
  const tooltips = async () => (await xdotool('search', '--onlyvisible', '--pid', String(app.pid)).catch(() => ''))
    .split('\n').filter((id) => id && id !== window.id);
  await waitFor(async () => (await tooltips()).length > 0, 'the tooltip to show');

  await xdotool('click', '1');
  await app.find("//*[@role='menu']");
  await xdotool('mousemove_relative', '--sync', '2', '1');
  // GTK shows a tooltip half a second after the pointer rests; watch well past that.
  for (let i = 0; i < 20; i++) {
    assert.deepEqual(await tooltips(), [], 'no tooltip over the open menu');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
});
