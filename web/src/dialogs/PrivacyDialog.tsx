import { LockIcon } from '../frame/icons';
import { platformTraits } from '../logic/platformTraits';
import { usePage } from '../state/pageContext';
import { closeDialog, sendAction } from '../state/pageOperations';
import { DialogActions, DialogFrame } from './DialogFrame';

const paragraphs = (updates: string) => [
  'Quorvi VPN stores your profiles and optional saved credentials on this device. The app does not collect analytics, sell your data, or upload your profiles to Quorvi.',
  'VPN traffic goes to the server you choose. That server’s operator controls how it handles your traffic.',
  updates,
  'Connection diagnostics contain status events. Passwords, private keys, and full profile contents are excluded.',
  'Built with OpenVPN and open-source components. OpenVPN is a trademark of OpenVPN Inc.; Quorvi VPN is an independent client.',
];

export function PrivacyDialog() {
  const { store, state } = usePage();
  return (
    <DialogFrame title="Your connections. Your data.">
      <span class="privacy-lock">
        <LockIcon size={22} />
      </span>
      <div class="privacy-text">
        {paragraphs(platformTraits(state.snapshot?.platform).updatesPrivacy).map((text) => (
          <p key={text}>{text}</p>
        ))}
      </div>
      <DialogActions>
        <button type="button" class="button" onClick={() => void sendAction(store, 'showLicenses')}>
          Open-source licenses
        </button>
        <button type="button" class="button primary" data-autofocus onClick={() => closeDialog(store)}>
          Done
        </button>
      </DialogActions>
    </DialogFrame>
  );
}
