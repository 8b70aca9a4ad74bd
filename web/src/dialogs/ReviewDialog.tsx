import { usePage } from '../state/pageContext';
import { commitImport } from '../state/profileActions';
import { CancelButton, DialogActions, DialogFrame, FactList, NameField } from './DialogFrame';

export function ReviewDialog() {
  const { store, state } = usePage();
  const review = state.review;
  if (!review) return null;
  const duplicate = review.duplicateId !== null;
  const p = review.profile;
  // The stored copy's own name: the review's name field holds the new file's.
  const replaced = state.snapshot?.profiles.find((stored) => stored.id === review.duplicateId)?.name;
  return (
    <DialogFrame title={duplicate ? 'Profile already imported' : 'Review your profile'}>
      <p class="description">
        {duplicate
          ? `Replace the saved copy${replaced === undefined ? '' : ` of ${replaced}`} with this profile, or cancel to keep it.`
          : 'Check the details before adding this connection.'}
      </p>
      <NameField label="Profile name" autofocus />
      <FactList
        facts={[
          ['Server', p.host],
          ['Connection', `${p.protocol.toUpperCase()} · ${p.port}`],
          ['Network access', p.scope],
          ['Authentication', p.requiresCredentials ? 'Username & password' : 'Certificate'],
        ]}
      />
      <DialogActions>
        <CancelButton />
        <button
          type="button"
          class="button primary"
          disabled={state.busy || state.nameField.trim() === ''}
          onClick={() => void commitImport(store)}
        >
          {duplicate ? 'Replace profile' : 'Add profile'}
        </button>
      </DialogActions>
    </DialogFrame>
  );
}
