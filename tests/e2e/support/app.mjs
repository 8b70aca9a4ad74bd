// One start of the application under WebKitWebDriver, for one test: a fresh home and XDG folders
// (settings start empty; the keyring is the run's private one), the driver on a free port, one
// session driving the real window, and the clean-up when the test ends. A connect test adds
// QUORVI_TUNNEL_SOCKET to `env`; nothing else about the application changes for tests.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { paths } from './paths.mjs';
import { visibleWindows } from './desktop.mjs';
import { Session } from './webdriver.mjs';
import { FIND_WAIT_MS, waitFor } from './wait.mjs';

export { waitFor };

// Clean-ups of a test, run last first when it ends, so that what was started later ends earlier
// (the application before the VPN network it talks to).
const cleanUps = new WeakMap();
export function atEnd(t, cleanUp) {
  if (!cleanUps.has(t)) {
    cleanUps.set(t, []);
    t.after(async () => {
      for (const run of cleanUps.get(t).reverse()) await run();
    });
  }
  cleanUps.get(t).push(cleanUp);
}

export function newHome() {
  const home = mkdtempSync(path.join(tmpdir(), 'quorvi-e2e-'));
  for (const sub of ['config', 'data', 'cache']) mkdirSync(path.join(home, sub));
  return home;
}

export function homeEnvironment(home) {
  return {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
  };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

export class App {
  // Starts the application; `home` keeps the folders of an earlier start (a restart), else a
  // fresh one is made and removed with the test. `env` adds to the application's environment; as
  // a function it is given the home folder, for paths inside it.
  static async launch(t, { home, env = {} } = {}) {
    const ownHome = !home;
    home ??= newHome();
    if (typeof env === 'function') env = env(home);
    const state = mkdtempSync(path.join(home, 'launch-'));
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: { ...process.env, ...homeEnvironment(home), ...env, QV_E2E_APP: paths.app, QV_E2E_STATE: state },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const base = `http://127.0.0.1:${port}`;
    const app = new App(t, driver, home, state, env);
    // A restart in the same home ends before the first start's clean-up removes the home.
    atEnd(t, async () => {
      await app.end();
      // The web processes outlive an application that quit by itself for a moment, writing their
      // caches: what they add meanwhile is left to the system's temporary folder.
      if (ownHome) {
        try {
          rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
        } catch {}
      }
    });
    await waitFor(() => fetch(`${base}/status`).then((r) => r.ok), 'the WebDriver server');
    app.session = await Session.create(base, {
      'webkitgtk:browserOptions': { binary: paths.launcher, args: ['--automation'] },
    });
    await app.session.setImplicitWait(FIND_WAIT_MS);
    app.pid = Number(await waitFor(() => existsSync(path.join(state, 'pid')) && readFileSync(path.join(state, 'pid'), 'utf8'), 'the process id'));
    return app;
  }

  constructor(t, driver, home, state, env) {
    this.t = t;
    this.env = env;
    this.driver = driver;
    this.home = home;
    this.state = state;
  }

  find(xpath) {
    return this.session.find(xpath);
  }

  async click(xpath) {
    await (await this.find(xpath)).click();
  }

  async text(xpath) {
    return (await this.find(xpath)).text();
  }

  count(xpath) {
    return this.session.execute(
      'return document.evaluate(arguments[0], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null).snapshotLength;',
      xpath,
    );
  }

  // The Connections view as drawn from the platform's first snapshot (before it, the page shows
  // its start screen).
  connectionsView() {
    return this.find("//section[@aria-label='Your connections']");
  }

  async openSettings() {
    await this.click("//nav//button[@aria-label='Settings']");
    await this.find("//section[@aria-label='Settings']");
  }

  // The window as drawn, saved for people to look at. The first screenshot after an input can
  // still show the frame before it: one is taken and dropped first.
  async screenshot(name) {
    await this.session.screenshotPng();
    const png = await this.session.screenshotPng();
    mkdirSync(paths.screenshots, { recursive: true });
    writeFileSync(path.join(paths.screenshots, `${name}.png`), png);
  }

  async mainWindow() {
    return (await visibleWindows(this.pid)).find((w) => w.name === 'Quorvi VPN');
  }

  // A native window of the application other than its main one (a panel or an alert), once it
  // shows, with `shown()` telling whether it still does.
  async nativeWindow(what) {
    const window = await waitFor(async () => (await visibleWindows(this.pid)).find((w) => w.name !== 'Quorvi VPN'), what);
    return { ...window, shown: async () => (await visibleWindows(this.pid)).some((w) => w.id === window.id) };
  }

  running() {
    return existsSync(`/proc/${this.pid}`);
  }

  // The application's exit code once it has ended by itself.
  exitCode(what = 'the application to end') {
    const file = path.join(this.state, 'exit-code');
    return waitFor(() => existsSync(file) && readFileSync(file, 'utf8').trim(), what).then(Number);
  }

  // Ends this start and starts the application again with the same home and environment.
  async restart() {
    await this.end();
    return App.launch(this.t, { home: this.home, env: this.env });
  }

  // Ends the session (which closes the window and ends the application) and the driver.
  async end() {
    if (this.session && this.running()) await this.session.end().catch(() => {});
    this.session = null;
    if (this.pid) await waitFor(() => !this.running(), 'the application to end').catch(() => process.kill(this.pid, 'SIGKILL'));
    // A driver ended by a signal keeps a null exit code: its signal says it has ended too.
    if (this.driver.exitCode === null && this.driver.signalCode === null) {
      const ended = new Promise((r) => this.driver.once('exit', r));
      this.driver.kill();
      await ended;
    }
  }
}
