import { FileIcon, LockIcon, PlusIcon, SyncIcon } from '../frame/icons';
import { platformTraits } from '../logic/platformTraits';
import { usePage } from '../state/pageContext';
import { chooseProfile } from '../state/profileActions';

export function EmptyState() {
  const { store, state } = usePage();
  return (
    <section class="empty-state" aria-label="Your connections">
      <span class="empty-picture">
        <FileIcon size={28} />
      </span>
      <h2>Add your first connection</h2>
      <p class="caption">Import an OpenVPN profile from your workplace or VPN provider.</p>
      <button type="button" class="button primary" disabled={state.busy} onClick={() => void chooseProfile(store, 'file')}>
        <PlusIcon size={15} /> Choose .ovpn file
      </button>
      {platformTraits(state.snapshot?.platform).importFromOtherClient && (
        <button type="button" class="text-button" disabled={state.busy} onClick={() => void chooseProfile(store, 'openvpn')}>
          <SyncIcon size={15} /> Import from OpenVPN Connect
        </button>
      )}
      <p class="note">
        <LockIcon /> Stored only on this device
      </p>
    </section>
  );
}
