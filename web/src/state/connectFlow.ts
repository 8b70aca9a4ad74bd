import { emptyCredentials } from '../native/records';
import type { ConnectCredentials, VPNProfile } from '../native/records';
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
    store.update({ credentialFields: emptyCredentials(), dialog: 'credentials' });
  } else {
    void sendConnect(store, selected, emptyCredentials(), switchConnection);
  }
}

export function sendConnect(
  store: PageStore,
  profile: VPNProfile,
  credentials: ConnectCredentials,
  switchConnection: boolean,
): Promise<void> {
  return runAction(store, async () => {
    // The fields are emptied before the request leaves, so no secret outlives it in the page.
    store.update({ credentialFields: emptyCredentials(), dialog: null, successText: '' });
    await nativeCall('connect', {
      profileId: profile.id,
      credentials: { ...credentials },
      switchConnection,
    });
    store.update({ samples: [], lastCounter: undefined });
  });
}
