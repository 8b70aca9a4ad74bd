// Connecting as a user does it: the power button, the page's sign-in dialog, the first-use
// privacy alert (a native GTK alert answered with xdotool) and the phase and message the
// Connection pane shows. A test against a real tunnel host only adds QUORVI_TUNNEL_SOCKET to the
// application's environment (App.launch's `env`).
import { pressUntilClosed } from './desktop.mjs';
import { dialogOf } from './profiles.mjs';
import { waitFor } from './wait.mjs';

const PANE = "//section[@aria-label='Connection']";
const CHIP = `${PANE}//span[@role='status']`;
// A real connection's handshake and set-up take a few seconds at most; a slow CI machine gets more.
const CONNECT_WAIT_MS = 30_000;

// The status chip's words, by the phase they stand for.
const PHASES = {
  'Not connected': 'disconnected',
  Connecting: 'connecting',
  Connected: 'connected',
  Reconnecting: 'reconnecting',
  Disconnecting: 'disconnecting',
  'Connection failed': 'error',
};

export async function pressPower(app, label) {
  await app.click(`${PANE}//button[@class='power' and @aria-label='${label}']`);
}

// The phase of the Connection pane ("disconnected", "connecting", ..., "error"), and its message.
export async function shownPhase(app) {
  const label = await app.text(CHIP);
  return { phase: PHASES[label] ?? `unknown: ${label}`, message: await app.text(`${PANE}//p[contains(@class, 'status-message')]`) };
}

// The privacy alert before the first connection: Return takes its first button (Continue),
// Escape dismisses it (the connection is then cancelled).
export async function answerPrivacyAlert(app, key) {
  await pressUntilClosed(await app.nativeWindow('the privacy alert'), key);
}

// Fills the sign-in dialog of profile `name` with the fields given and connects.
export async function signIn(app, name, { username, password, savePassword, response }) {
  const dialog = dialogOf(`Sign in to ${name}`);
  await app.find(dialog);
  if (username !== undefined) await (await app.find(`${dialog}//input[@name='username']`)).type(username);
  if (password !== undefined) await (await app.find(`${dialog}//input[@name='password']`)).type(password);
  if (savePassword !== undefined) {
    const box = await app.find(`${dialog}//input[@type='checkbox']`);
    if ((await box.property('checked')) !== savePassword) await box.click();
  }
  if (response !== undefined) await (await app.find(`${dialog}//input[@autocomplete='one-time-code']`)).type(response);
  await app.click(`${dialog}//button[@type='submit']`);
}

export function waitForPhase(app, phase) {
  return waitFor(async () => {
    const shown = await shownPhase(app);
    return shown.phase === phase && shown;
  }, `the ${phase} phase`, CONNECT_WAIT_MS);
}

// From here on the page keeps every status chip word it shows, so that a phase shown only for a
// moment ("Connecting") is not missed between two polls; phasesSeen gives them in order.
export function recordPhases(app) {
  return app.session.execute(
    `const chip = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     window.__phasesSeen = [chip.innerText.trim()];
     new MutationObserver(() => {
       const now = chip.innerText.trim();
       if (window.__phasesSeen.at(-1) !== now) window.__phasesSeen.push(now);
     }).observe(chip, { childList: true, subtree: true, characterData: true });`,
    CHIP,
  );
}

export async function phasesSeen(app) {
  return (await app.session.execute('return window.__phasesSeen;')).map((label) => PHASES[label] ?? label);
}

// The error banner's text ("Connection cancelled."), once one shows.
export function errorBanner(app) {
  return app.text("//div[@role='alert']//span[@class='banner-text']");
}

// The bytes in and out the Connection pane shows as totals, as the page words them ("1.2 KB").
export async function trafficTotals(app) {
  const [download, upload] = await app.session.execute(
    `return [...document.querySelectorAll('.rate-total')].map((e) => e.innerText.replace('Total', '').trim());`,
  );
  return { download, upload };
}

// The activity view's messages, newest first.
export async function activity(app) {
  await app.click("//nav//button[@aria-label='Activity']");
  await app.find("//section[@aria-label='Connection activity']");
  return app.session.execute(`return [...document.querySelectorAll('.activity-message')].map((e) => e.innerText);`);
}
