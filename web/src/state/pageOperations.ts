import { emptyCredentials } from '../native/records';
import type { Snapshot } from '../native/records';
import { failureText, nativeCall } from '../native/nativeCall';
import { advanceRateHistory } from '../logic/rateHistory';
import { selectProfileId } from '../logic/selection';
import type { PageStore } from './pageState';

export const STATUS_READ_FAILED_TEXT = 'Could not read VPN status.';

export function readSnapshot(): Promise<Snapshot> {
  return nativeCall('snapshot') as Promise<Snapshot>;
}

/** Stores a snapshot, re-applies the selection rule and feeds the rate history. */
export function applySnapshot(store: PageStore, snapshot: Snapshot): void {
  store.update((state) => {
    const history = advanceRateHistory(
      { samples: state.samples, lastCounter: state.lastCounter },
      snapshot.status,
    );
    return {
      snapshot,
      selectedProfileId: selectProfileId(state.selectedProfileId, snapshot),
      samples: history.samples,
      lastCounter: history.lastCounter,
    };
  });
}

/** Reads a new snapshot and applies it; a failure is the caller's to report. */
export async function refreshSnapshot(store: PageStore): Promise<void> {
  applySnapshot(store, await readSnapshot());
}

/**
 * Runs one user action against the native side. A second action started while one runs is
 * dropped, not queued: the shell would refuse it anyway, and a queued click surprises.
 */
export async function runAction(store: PageStore, action: () => Promise<void>): Promise<void> {
  if (store.state.busy) return;
  store.update({ busy: true, errorText: '' });
  try {
    await action();
    await refreshSnapshot(store);
  } catch (thrown) {
    store.update({ errorText: failureText(thrown) });
  } finally {
    store.update({ busy: false });
  }
}

/**
 * The one way a dialog is dismissed; an import under review is abandoned on the native side.
 * A failed import's message goes with its dialog, since over the next dialog it would speak of
 * something else; any other error stays until it is dismissed or the next action starts.
 */
export function closeDialog(store: PageStore): void {
  const { dialog, review, dialogGeneration, errorText, importFailure } = store.state;
  if (dialog === 'review' && review) {
    nativeCall('cancelImport', { token: review.token }).catch(() => undefined);
  }
  const importFailed = dialog === 'import' && errorText !== '' && errorText === importFailure;
  store.update({
    dialogGeneration: dialogGeneration + 1,
    dialog: null,
    credentialFields: emptyCredentials(),
    passwordSaved: false,
    switchRequested: false,
    importFailure: '',
    ...(importFailed ? { errorText: '' } : {}),
  });
}

/** A user action that is one native request whose answer needs no handling. */
export function sendAction(store: PageStore, method: string, params: Record<string, unknown> = {}): Promise<void> {
  return runAction(store, async () => {
    await nativeCall(method, params);
  });
}
