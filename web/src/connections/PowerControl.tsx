import { CloseIcon, PlusIcon, PowerIcon } from '../frame/icons';
import { usePage } from '../state/pageContext';
import { beginConnect } from '../state/connectFlow';
import { disconnect } from '../state/profileActions';

export function PowerControl() {
  const { store, state, derived } = usePage();
  const { selected, shownPhase, shownTransitional } = derived;
  let label: string;
  let picture;
  let onClick: (() => void) | undefined;
  let disabled: boolean;
  if (!selected) {
    label = 'Add profile';
    picture = <PlusIcon size={30} />;
    onClick = () => store.update({ dialog: 'import' });
    disabled = state.busy || shownPhase === 'disconnecting';
  } else if (shownPhase === 'connected') {
    label = 'Disconnect';
    picture = <PowerIcon />;
    onClick = () => void disconnect(store);
    disabled = state.busy;
  } else if (shownPhase === 'connecting' || shownPhase === 'reconnecting') {
    label = 'Cancel';
    picture = <CloseIcon size={28} />;
    onClick = () => void disconnect(store);
    disabled = state.busy;
  } else if (shownPhase === 'disconnecting') {
    label = 'Cancel';
    picture = <CloseIcon size={28} />;
    onClick = undefined;
    disabled = true;
  } else {
    label = 'Connect';
    picture = <PowerIcon />;
    onClick = () => beginConnect(store, false);
    disabled = state.busy;
  }
  return (
    <button type="button" class="power" aria-label={label} disabled={disabled} onClick={onClick}>
      {picture}
      <span class="power-text">{disabled && shownTransitional ? 'Please wait' : label}</span>
    </button>
  );
}
