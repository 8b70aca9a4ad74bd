// Profiles as a user adds and manages them: the import action, the real GTK open panel (Ctrl+L,
// the path, Enter), the review dialog, and a row's actions.
import { pressKeys, pressUntilClosed, typeText } from './desktop.mjs';
import { waitFor } from './wait.mjs';

const REVIEW = "//dialog[@aria-label='Review your profile']";

// Types the file's path into the application's open panel and confirms it.
export async function chooseInOpenPanel(app, file) {
  const panel = await app.nativeWindow('the open panel');
  await pressKeys(panel.id, 'ctrl+l');
  await typeText(panel.id, file);
  await pressUntilClosed(panel, 'Return');
}

// From the Connections view, with or without profiles, to the review dialog of `file`.
export async function importProfile(app, file) {
  const emptyState = "//section[@aria-label='Your connections']//button[normalize-space(.)='Choose .ovpn file']";
  if ((await app.count(emptyState)) === 0) {
    await app.click("//button[@aria-label='Add connection']");
    await app.click("//dialog[@aria-label='Import a VPN profile']//button[normalize-space(.)='Choose .ovpn file']");
  } else {
    await app.click(emptyState);
  }
  await chooseInOpenPanel(app, file);
  await app.find(REVIEW);
  return {
    // The review's facts, label to value.
    facts: () =>
      app.session.execute(
        `return Object.fromEntries([...document.querySelectorAll('dialog .fact')]
           .map((f) => [f.querySelector('dt').textContent, f.querySelector('dd').textContent]));`,
      ),
    async commit(name) {
      await (await app.find(`${REVIEW}//input`)).type(name);
      await app.click(`${REVIEW}//button[normalize-space(.)='Add profile']`);
      await waitFor(async () => (await app.count(REVIEW)) === 0, 'the review dialog to close');
    },
  };
}

export const rowOf = (name) => `//li[@role='group' and @aria-label='${name} connection']`;
