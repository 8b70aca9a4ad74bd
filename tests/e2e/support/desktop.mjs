// The desktop around the window under Xvfb: the application's native windows (open panel, alerts,
// popup menus) found by its process id and answered with xdotool's keyboard or pointer, and the
// stand-in tray host, and the window manager and XEmbed tray that the close tests start. Without
// a window manager focus is given to a window explicitly before typing.
import { execFile, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { waitFor } from './wait.mjs';
import { paths } from './paths.mjs';

const run = promisify(execFile);

export async function xdotool(...args) {
  return (await run('xdotool', args)).stdout.trim();
}

// The application's visible top-level windows, each {id, name}.
export async function visibleWindows(pid) {
  let ids;
  try {
    ids = (await xdotool('search', '--onlyvisible', '--pid', String(pid))).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool ends with 1 when nothing matches
  }
  const windows = [];
  for (const id of ids) {
    const name = await xdotool('getwindowname', id).catch(() => null);
    if (name !== null) windows.push({ id, name });
  }
  return windows;
}

// Every visible window on the screen, popups (menus) included: they carry no process id.
export async function visibleScreenWindows() {
  return (await xdotool('search', '--onlyvisible', '--name', '')).split('\n').filter(Boolean);
}

// The whole screen as X shows it, native windows included, saved beside the page's screenshots
// for people to look at.
export async function captureScreen(name) {
  mkdirSync(paths.screenshots, { recursive: true });
  await run('import', ['-window', 'root', path.join(paths.screenshots, `${name}.png`)]);
}

// Keys for the window: focused first, since X sends the keyboard to the focused window only.
export async function pressKeys(windowId, ...keys) {
  await xdotool('windowfocus', '--sync', windowId);
  await xdotool('key', '--clearmodifiers', ...keys);
}

export async function typeText(windowId, text) {
  await xdotool('windowfocus', '--sync', windowId);
  await xdotool('type', '--delay', '2', text);
}

// Presses `key` in a native window until it closes. A GTK dialog ignores a confirming key while
// it still works in the background on what was typed (the open panel looks the path up before
// its Open button becomes sensitive), so one press can be lost; a press that closes the window is
// the last one. `window` is one of App.nativeWindow.
export async function pressUntilClosed(window, key) {
  await waitFor(async () => {
    if (!(await window.shown())) return true;
    await pressKeys(window.id, key);
    return waitFor(async () => !(await window.shown()), 'the window to close', 1000).catch(() => false);
  }, `the window to close on ${key}`);
}

// The stand-in desktop tray (src/main/tests/app/fake_tray_host.cpp): with it, closing the window
// hides it. Resolves once the host owns its bus name; ends with the test.
export async function startTrayHost(t) {
  const host = spawn(paths.trayHost, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => host.kill());
  const lines = createInterface({ input: host.stdout });
  for await (const line of lines) {
    if (line === 'ready') return host;
  }
  throw new Error('the tray host ended before it was ready');
}

// A click of the left button in the middle of a screen rectangle.
export async function clickAt({ x, y, width, height }) {
  await xdotool('mousemove', '--sync', String(Math.round(x + width / 2)), String(Math.round(y + height / 2)), 'click', '1');
}

// Ends a helper and waits until it has gone, so that the next test's one does not meet it
// holding the screen's selections.
function ended(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', resolve);
    child.kill();
  });
}

// A window manager for the tests that need one (minimising, withdrawing): openbox, started on
// this display; resolves once it manages the screen, ends with the test.
export async function startWindowManager(t) {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  t.after(() => ended(wm));
  // The root window keeps the check window's id after a manager ends: only a live check window
  // naming this manager counts.
  const managing = async () => {
    const id = /window id # (0x[0-9a-f]+)/.exec((await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).stdout)?.[1];
    if (!id) return false;
    const name = await run('xprop', ['-id', id, '_NET_WM_NAME']).catch(() => ({ stdout: '' }));
    return name.stdout.includes('"Openbox"');
  };
  await waitFor(managing, 'the window manager to start');
  return wm;
}

// An XEmbed system tray (trayer), where AppIndicator's fallback icon docks when no
// StatusNotifier host runs; resolves once its panel shows, ends with the test.
export async function startXEmbedTray(t) {
  const tray = spawn('trayer', ['--edge', 'bottom', '--align', 'right', '--widthtype', 'pixel', '--width', '120', '--height', '24'], { stdio: 'ignore' });
  t.after(() => ended(tray));
  // Its panel has no name to read: any mapped window of it will do.
  const shown = () => xdotool('search', '--onlyvisible', '--pid', String(tray.pid)).catch(() => '');
  await waitFor(async () => (await shown()) !== '', 'the tray to show');
  return tray;
}

// The window manager's state of a window as xprop reads its WM_STATE: "Normal", "Iconic", or
// "Withdrawn" when the window is not managed (hidden).
export async function windowState(id) {
  const { stdout } = await run('xprop', ['-id', id, 'WM_STATE']).catch(() => ({ stdout: '' }));
  return /window state: (\w+)/.exec(stdout)?.[1] ?? 'Withdrawn';
}

// Every visible top-level window of a process with its size, each {id, width, height}.
export async function windowSizes(pid) {
  // Named or not: a stray icon window carries no name.
  const ids = (await xdotool('search', '--onlyvisible', '--pid', String(pid)).catch(() => '')).split('\n').filter(Boolean);
  const sizes = [];
  for (const id of ids) {
    const geometry = await xdotool('getwindowgeometry', '--shell', id).catch(() => '');
    const value = (key) => Number(new RegExp(`${key}=(\\d+)`).exec(geometry)?.[1]);
    sizes.push({ id, width: value('WIDTH'), height: value('HEIGHT') });
  }
  return sizes;
}
