import { usePage } from '../state/pageContext';
import { removeSelected } from '../state/profileActions';
import { CancelButton, DialogActions, DialogFrame } from './DialogFrame';

export function RemoveDialog() {
  const { store, state, derived } = usePage();
  const p = derived.selected;
  if (!p) return null;
  const disconnects = derived.status?.profileId === p.id && derived.status.phase === 'connected';
  return (
    <DialogFrame title={`Remove ${p.name}?`}>
      <p class="description">
        The profile and its saved credentials will be removed from this app.
        {disconnects && ' Its VPN connection will also be disconnected.'} Your original file is kept.
      </p>
      <DialogActions>
        <CancelButton />
        <button type="button" class="button danger-fill" disabled={state.busy} onClick={() => void removeSelected(store)}>
          Remove profile
        </button>
      </DialogActions>
    </DialogFrame>
  );
}
