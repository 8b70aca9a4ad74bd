import { emptyCredentials } from '../native/records';
import type { ConnectCredentials, SavedSignIn, VPNProfile } from '../native/records';
import { platformTraits } from '../logic/platformTraits';
import { nativeCall } from '../native/nativeCall';
import { derive } from './derived';
import { runAction } from './pageOperations';
import type { PageStore } from './pageState';

export const needsSignIn = (p: VPNProfile) =>
  p.requiresCredentials || p.requiresKeyPassword || p.challenge !== '';

/** Starts connecting the selected profile: ask to switch, ask for credentials, or connect. */
export function beginConnect(store: PageStore, switchConnection = false): void {
  const state = store.state;
  const { selected, statusProfile, status } = derive(state);
  if (!selected) return;
  if (
    !switchConnection &&
    statusProfile &&
    statusProfile.id !== selected.id &&
    status &&
    status.phase !== 'disconnected' &&
    status.phase !== 'error'
  ) {
    store.update({ dialog: 'switch' });
    return;
  }
  store.update({ switchRequested: switchConnection });
  if (needsSignIn(selected)) {
    store.update({ credentialFields: emptyCredentials(), passwordSaved: false, dialog: 'credentials' });
    if (selected.requiresCredentials && platformTraits(state.snapshot?.platform).offersSavedSignIn) {
      void offerSavedSignIn(store, selected);
    }
  } else {
    void sendConnect(store, selected, emptyCredentials(), switchConnection);
  }
}

/**
 * Fills the open sign-in dialog with what the keyring holds for `profile`: the user name, and
 * whether a password is saved (the password itself never comes to the page). Asked once, when
 * the dialog opens; a dialog closed or typed into meanwhile keeps what it has.
 */
async function offerSavedSignIn(store: PageStore, profile: VPNProfile): Promise<void> {
  const generation = store.state.dialogGeneration;
  let saved: SavedSignIn;
  try {
    saved = (await nativeCall('savedSignIn', { profileId: profile.id })) as SavedSignIn;
  } catch {
    return; // nothing on offer: the dialog stays as it opened
  }
  const now = store.state;
  if (now.dialog !== 'credentials' || now.dialogGeneration !== generation || now.selectedProfileId !== profile.id) return;
  store.update((s) => ({
    passwordSaved: saved.passwordSaved,
    credentialFields: {
      ...s.credentialFields,
      username: s.credentialFields.username === '' ? saved.username : s.credentialFields.username,
      savePassword: s.credentialFields.savePassword || saved.passwordSaved,
    },
  }));
}

/**
 * What the sign-in dialog sends. With a password saved and the field left empty, connecting uses
 * the saved one (the native side completes it) and must not save the empty field over it; an
 * unticked box signs in with it once more and has the native side stop keeping it.
 */
export function signInRequest(fields: ConnectCredentials, passwordSaved: boolean) {
  const keepSaved = passwordSaved && fields.savePassword && fields.password === '';
  return {
    credentials: keepSaved ? { ...fields, savePassword: false } : fields,
    forgetSavedPassword: passwordSaved && !fields.savePassword,
  };
}

export function sendConnect(
  store: PageStore,
  profile: VPNProfile,
  credentials: ConnectCredentials,
  switchConnection: boolean,
  forgetSavedPassword = false,
): Promise<void> {
  return runAction(store, async () => {
    // The fields are emptied before the request leaves, so no secret outlives it in the page.
    store.update({ credentialFields: emptyCredentials(), passwordSaved: false, dialog: null, successText: '' });
    await nativeCall('connect', {
      profileId: profile.id,
      credentials: { ...credentials },
      switchConnection,
      ...(forgetSavedPassword ? { forgetSavedPassword } : {}),
    });
    store.update({ samples: [], lastCounter: undefined });
  });
}
