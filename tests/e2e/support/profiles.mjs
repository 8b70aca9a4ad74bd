// Profiles as a user adds and manages them: the import action, the real GTK open panel (Ctrl+L,
// the path, Enter), the review dialog, and a row's actions.
import { pressKeys, pressUntilClosed, typeText } from './desktop.mjs';
import { waitFor } from './wait.mjs';

export const rowOf = (name) => `//li[@role='group' and @aria-label='${name} connection']`;

export const dialogOf = (label) => `//dialog[@aria-label='${label}']`;

const REVIEW_LABEL = 'Review your profile';
const REVIEW = dialogOf(REVIEW_LABEL);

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
    await app.click(`${dialogOf('Import a VPN profile')}//button[normalize-space(.)='Choose .ovpn file']`);
  } else {
    await app.click(emptyState);
  }
  await chooseInOpenPanel(app, file);
  await app.find(REVIEW);
  return {
    // The review's facts, label to value.
    facts: () => dialogFacts(app, REVIEW_LABEL),
    async commit(name) {
      await (await app.find(`${REVIEW}//input`)).type(name);
      await app.click(`${REVIEW}//button[normalize-space(.)='Add profile']`);
      await waitFor(async () => (await app.count(REVIEW)) === 0, 'the review dialog to close');
    },
  };
}

// A choice from a row's actions menu ("Rename connection", "Connection details").
export async function rowAction(app, name, item) {
  await app.click(`${rowOf(name)}//button[@aria-label='Connection actions']`);
  await app.click(`//div[@role='menu']//button[@role='menuitem' and normalize-space(.)='${item}']`);
}

// The label-to-value facts listed inside the element at `xpath`.
export function factsIn(app, xpath) {
  return app.session.execute(
    `const holder = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     return Object.fromEntries([...holder.querySelectorAll('.fact')]
       .map((f) => [f.querySelector('dt').textContent, f.querySelector('dd').textContent]));`,
    xpath,
  );
}

// The label-to-value facts a dialog lists.
export function dialogFacts(app, label) {
  return factsIn(app, dialogOf(label));
}
