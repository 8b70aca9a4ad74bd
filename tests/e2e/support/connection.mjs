// Connecting as a user does it: the power button, the page's sign-in dialog, the first-use
// privacy alert (a native GTK alert answered with xdotool) and the phase and message the
// Connection pane shows. A test against a real tunnel host only adds QUORVI_TUNNEL_SOCKET to the
// application's environment (App.launch's `env`).
import { pressUntilClosed } from './desktop.mjs';
import { dialogOf } from './profiles.mjs';

const PANE = "//section[@aria-label='Connection']";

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
  const label = await app.text(`${PANE}//span[@role='status']`);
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
