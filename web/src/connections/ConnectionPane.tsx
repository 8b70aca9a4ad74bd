import { ArrowDownIcon, ArrowUpIcon, ClockIcon, SlidersIcon } from '../frame/icons';
import { formatBytes, formatRate } from '../logic/byteFormat';
import { phaseLabel } from '../logic/phaseLabels';
import { protocolText } from '../logic/profileList';
import { formatSessionTime } from '../logic/sessionTimer';
import { usePage } from '../state/pageContext';
import { PetalArtwork } from './PetalArtwork';
import { PowerControl } from './PowerControl';
import { TrafficChart } from './TrafficChart';

function chipTone(phase: string, transitional: boolean): string {
  if (phase === 'connected') return 'chip-good';
  if (transitional) return 'chip-busy';
  if (phase === 'error') return 'chip-danger';
  return '';
}

function Rate({ label, icon, rate, total }: { label: string; icon: preact.JSX.Element; rate: number; total: number }) {
  const [number, unit] = formatRate(rate).split(' ');
  return (
    <div class="rate">
      <span class="rate-label">
        {label} {icon}
      </span>
      <span class="rate-value">
        {number} <small>{unit}</small>
      </span>
      <span class="rate-total">Total {formatBytes(total)}</span>
    </div>
  );
}

export function ConnectionPane() {
  const { store, state, derived } = usePage();
  const { selected, status, shownPhase, shownConnected, shownTransitional, selectedIsCurrent } = derived;
  const newest = state.samples[state.samples.length - 1];
  const message = selectedIsCurrent ? (status?.message ?? '') : '';
  const connectedAt = shownConnected && typeof status?.connectedAt === 'number' ? status.connectedAt : null;
  return (
    <section class="connection-pane" aria-label="Connection">
      <div class="pane-head">
        <h2>Connection</h2>
        {selected && (
          <button
            type="button"
            class="icon-button"
            aria-label="Profile details"
            title="Profile details"
            onClick={() => store.update({ nameField: selected.name, dialog: 'details' })}
          >
            <SlidersIcon size={17} />
          </button>
        )}
      </div>
      <PetalArtwork phase={shownPhase} animation={state.snapshot?.preferences.connectionAnimation}>
        <PowerControl />
      </PetalArtwork>
      <div class="chips">
        <span class={`chip ${chipTone(shownPhase, shownTransitional)}`} role="status">
          <span class="chip-dot" />
          {phaseLabel(shownPhase)}
        </span>
        <span class="chip">OpenVPN</span>
        {selected && <span class="chip">{protocolText(selected.protocol)}</span>}
      </div>
      <p class={shownPhase === 'error' ? 'status-message error' : 'status-message'} aria-live="polite">
        {message}
      </p>
      <div class="statistics">
        <div class="rates">
          <Rate
            label="Download"
            icon={<ArrowDownIcon />}
            rate={shownConnected && newest ? newest.download : 0}
            total={selectedIsCurrent ? (status?.bytesIn ?? 0) : 0}
          />
          <Rate
            label="Upload"
            icon={<ArrowUpIcon />}
            rate={shownConnected && newest ? newest.upload : 0}
            total={selectedIsCurrent ? (status?.bytesOut ?? 0) : 0}
          />
        </div>
        <div class="stats-head">
          <span>Connection stats</span>
          <span class="timer">
            <ClockIcon />
            {formatSessionTime(connectedAt, Date.now())}
          </span>
        </div>
        <TrafficChart samples={state.samples} active={shownConnected} />
        <div class="legend">
          <span class="legend-item">
            <span class="legend-dot download" />
            Download
          </span>
          <span class="legend-item">
            <span class="legend-dot upload" />
            Upload
          </span>
          <span class="legend-window">60 seconds</span>
        </div>
      </div>
    </section>
  );
}
