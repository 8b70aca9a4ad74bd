import { usePage } from '../state/pageContext';
import { renameSelected } from '../state/profileActions';
import { CancelButton, DialogActions, DialogFrame, NameField } from './DialogFrame';

export function RenameDialog() {
  const { store, state } = usePage();
  const onSubmit = (e: Event) => {
    e.preventDefault();
    void renameSelected(store);
  };
  return (
    <DialogFrame title="Rename connection">
      <form onSubmit={onSubmit}>
        <p class="description">Give this connection a name you’ll recognize.</p>
        <NameField label="Connection name" autofocus selectOnFocus />
        <DialogActions>
          <CancelButton />
          <button type="submit" class="button primary" disabled={state.busy || state.nameField.trim() === ''}>
            Save name
          </button>
        </DialogActions>
      </form>
    </DialogFrame>
  );
}
