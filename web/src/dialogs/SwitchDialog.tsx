import { usePage } from '../state/pageContext';
import { beginConnect } from '../state/connectFlow';
import { CancelButton, DialogActions, DialogFrame } from './DialogFrame';

export function SwitchDialog() {
  const { store, state, derived } = usePage();
  const p = derived.selected;
  if (!p) return null;
  const current = derived.statusProfile?.name ?? 'the current VPN';
  return (
    <DialogFrame title={`Switch to ${p.name}?`}>
      <p class="description">
        This disconnects {current} before starting the new connection. Network access may briefly change.
      </p>
      <DialogActions>
        <CancelButton />
        <button type="button" class="button primary" disabled={state.busy} data-autofocus onClick={() => beginConnect(store, true)}>
          Switch connection
        </button>
      </DialogActions>
    </DialogFrame>
  );
}
