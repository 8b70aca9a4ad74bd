import { phaseLabel } from '../logic/phaseLabels';
import { usePage } from '../state/pageContext';
import { GlobeIcon, ShieldCheckIcon } from './icons';

/** Describes the connection itself, whichever profile the view has selected. */
export function Footer() {
  const { derived } = usePage();
  const phase = derived.status?.phase ?? 'disconnected';
  const connected = phase === 'connected';
  return (
    <footer class="footer">
      <span class="footer-status">
        {connected ? <ShieldCheckIcon /> : <GlobeIcon />}
        {connected ? `Connected to ${derived.statusProfile?.name ?? 'VPN'}` : phaseLabel(phase)}
      </span>
      <span>Quorvi VPN</span>
    </footer>
  );
}
