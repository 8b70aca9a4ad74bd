import type { ImportReview, VPNProfile } from '../native/records';
import { failureText, nativeCall } from '../native/nativeCall';
import { runAction } from './pageOperations';
import type { Dialog, PageStore } from './pageState';

export const PROFILE_ADDED_TEXT = 'Profile added. Connect whenever you’re ready.';
export const RENAMED_TEXT = 'Connection renamed.';

/** Asks the native side for a profile file and opens its review. */
export function chooseProfile(store: PageStore, source: 'file' | 'openvpn'): Promise<void> {
  const generation = store.state.dialogGeneration;
  return runAction(store, async () => {
    const review = (await nativeCall('chooseProfile', { source }).catch((thrown: unknown) => {
      // Noted apart from other errors: closing the import dialog takes this one away with it.
      store.update({ importFailure: failureText(thrown) });
      throw thrown;
    })) as ImportReview | null;
    if (review === null) return;
    if (store.state.dialogGeneration !== generation) {
      // The dialog was closed while the open panel was up: nobody wants this import now.
      await nativeCall('cancelImport', { token: review.token });
      return;
    }
    store.update({ review, nameField: review.profile.name, dialog: 'review' });
  });
}

export function commitImport(store: PageStore): Promise<void> {
  const review = store.state.review;
  if (!review) return Promise.resolve();
  return runAction(store, async () => {
    const profile = (await nativeCall('commitImport', {
      token: review.token,
      name: store.state.nameField,
      replaceId: review.duplicateId ?? null,
    })) as VPNProfile;
    store.update({
      selectedProfileId: profile.id,
      review: undefined,
      dialog: null,
      view: 'connections',
      successText: PROFILE_ADDED_TEXT,
    });
  });
}

/** Opens the rename or details dialog for a profile, selecting it first. */
export function openForProfile(store: PageStore, profile: VPNProfile, dialog: Dialog): void {
  store.update({ selectedProfileId: profile.id, nameField: profile.name, errorText: '', dialog });
}

export function renameSelected(store: PageStore): Promise<void> {
  const { selectedProfileId: id, nameField } = store.state;
  const name = nameField.trim();
  if (id === null || name === '') return Promise.resolve();
  const generation = store.state.dialogGeneration;
  return runAction(store, async () => {
    await nativeCall('renameProfile', { id, name });
    if (store.state.dialogGeneration === generation) store.update({ dialog: null });
    store.update({ successText: RENAMED_TEXT });
  });
}

/** The details dialog sends the name as typed; the native side trims and checks it. */
export function saveDetails(store: PageStore): Promise<void> {
  const { selectedProfileId: id, nameField: name } = store.state;
  return runAction(store, async () => {
    await nativeCall('renameProfile', { id, name });
    store.update({ dialog: null });
  });
}

export function removeSelected(store: PageStore): Promise<void> {
  const id = store.state.selectedProfileId;
  return runAction(store, async () => {
    await nativeCall('removeProfile', { id });
    store.update({ dialog: null });
  });
}

export function disconnect(store: PageStore): Promise<void> {
  return runAction(store, async () => {
    await nativeCall('disconnect');
    store.update({ dialog: null });
  });
}
