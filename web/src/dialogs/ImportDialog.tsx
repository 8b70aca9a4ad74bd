import { ChevronIcon, FileIcon, FolderIcon, SyncIcon } from '../frame/icons';
import { platformTraits } from '../logic/platformTraits';
import { usePage } from '../state/pageContext';
import { chooseProfile } from '../state/profileActions';
import { DialogFrame } from './DialogFrame';

export function ImportDialog() {
  const { store, state } = usePage();
  const otherClient = platformTraits(state.snapshot?.platform).importFromOtherClient;
  return (
    <DialogFrame title="Import a VPN profile">
      <p class="description">Choose an .ovpn file supplied by your VPN provider or administrator.</p>
      <div class="import-panel">
        <span class="import-picture">
          <FileIcon size={26} />
        </span>
        <h3>Bring your connection</h3>
        <p class="caption">Certificates and keys stay on this device.</p>
        <button
          type="button"
          class="button primary"
          disabled={state.busy}
          data-autofocus
          onClick={() => void chooseProfile(store, 'file')}
        >
          <FolderIcon /> Choose .ovpn file
        </button>
      </div>
      {otherClient && (
        <button type="button" class="row-button" disabled={state.busy} onClick={() => void chooseProfile(store, 'openvpn')}>
          <SyncIcon />
          <span class="row-button-text">
            <strong>Import from OpenVPN Connect</strong>
            <span>Choose one of your existing profiles.</span>
          </span>
          <ChevronIcon />
        </button>
      )}
      <p class="fine-print">Importing never connects automatically.</p>
    </DialogFrame>
  );
}
