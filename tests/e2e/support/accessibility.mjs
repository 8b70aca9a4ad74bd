// Where the application's native widgets are on the screen (the window's own buttons, its popup
// menus), read from its accessibility tree: AT-SPI on the session's accessibility bus, asked with
// gdbus. The tree holds GTK's real layout, so a click lands where the widget really is.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { waitFor } from './wait.mjs';

const run = promisify(execFile);
const ACCESSIBLE = 'org.a11y.atspi.Accessible';
const REFERENCE = /'([^']+)', objectpath '([^']+)'/;

async function busAddress() {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus', '--method', 'org.a11y.Bus.GetAddress']);
  return /'([^']+)'/.exec(stdout)[1];
}

async function call(address, { bus, path }, method, ...args) {
  const { stdout } = await run('gdbus', ['call', '--address', address, '--dest', bus, '--object-path', path, '--method', method, ...args]);
  return stdout.trim();
}

async function children(address, node) {
  const count = Number(/\d+/.exec(await call(address, node, 'org.freedesktop.DBus.Properties.Get', ACCESSIBLE, 'ChildCount'))[0]);
  const found = [];
  for (let i = 0; i < count; i++) {
    const [, bus, path] = REFERENCE.exec(await call(address, node, `${ACCESSIBLE}.GetChildAtIndex`, String(i)));
    // The web page's own tree is large and holds no native widget.
    if (!path.endsWith('/null') && !path.startsWith('/org/a11y/webkit/')) found.push({ bus, path });
  }
  return found;
}

async function describe(address, node) {
  const role = /'([^']*)'/.exec(await call(address, node, `${ACCESSIBLE}.GetRoleName`))[1];
  const name = /'([^']*)'/.exec(await call(address, node, 'org.freedesktop.DBus.Properties.Get', ACCESSIBLE, 'Name'))[1];
  return { role, name };
}

async function search(address, node, role, name) {
  const here = await describe(address, node);
  if (here.role === role && here.name === name) return node;
  for (const child of await children(address, node)) {
    const found = await search(address, child, role, name);
    if (found) return found;
  }
  return null;
}

// The screen rectangle {x, y, width, height} of the shown widget with this role ("toggle
// button", "menu item") and name, waiting until one shows.
export async function widgetOnScreen(role, name) {
  const address = await busAddress();
  const root = { bus: 'org.a11y.atspi.Registry', path: '/org/a11y/atspi/accessible/root' };
  return waitFor(async () => {
    for (const application of await children(address, root)) {
      const node = await search(address, application, role, name);
      if (!node) continue;
      const [x, y, width, height] = (await call(address, node, 'org.a11y.atspi.Component.GetExtents', '0')).match(/-?\d+/g).map(Number);
      if (width > 0 && height > 0) return { x, y, width, height };
    }
    return null;
  }, `the ${role} "${name}" on the screen`);
}
