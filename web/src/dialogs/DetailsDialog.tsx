import { TrashIcon } from '../frame/icons';
import { usePage } from '../state/pageContext';
import { saveDetails } from '../state/profileActions';
import { CancelButton, DialogActions, DialogFrame, FactList, NameField } from './DialogFrame';

export function DetailsDialog() {
  const { store, state, derived } = usePage();
  const p = derived.selected;
  if (!p) return null;
  return (
    <DialogFrame title="Profile details">
      <NameField label="Profile name" autofocus />
      <FactList
        facts={[
          ['Server', `${p.host}:${p.port}`],
          ['Protocol', `OpenVPN · ${p.protocol.toUpperCase()}`],
          ['Network access', p.scope],
          ['Added', new Date(p.createdAt).toLocaleDateString()],
        ]}
      />
      <button type="button" class="text-button danger" onClick={() => store.update({ dialog: 'remove' })}>
        <TrashIcon /> Remove profile…
      </button>
      <DialogActions>
        <CancelButton />
        <button
          type="button"
          class="button primary"
          disabled={state.busy || state.nameField.trim() === ''}
          onClick={() => void saveDetails(store)}
        >
          Save changes
        </button>
      </DialogActions>
    </DialogFrame>
  );
}
