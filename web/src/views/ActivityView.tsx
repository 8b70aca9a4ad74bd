import { CheckIcon, PulseIcon, WarningIcon } from '../frame/icons';
import { usePage } from '../state/pageContext';
import { sendAction } from '../state/pageOperations';

const timeOfDay = (timestamp: number) => new Date(timestamp).toLocaleTimeString();

export function ActivityView() {
  const { store, state } = usePage();
  const logs = state.snapshot?.logs ?? [];
  const newestFirst = [...logs].reverse();
  return (
    <section class="page activity" aria-label="Connection activity">
      <header class="page-head">
        <div>
          <h1>Connection activity</h1>
          <p class="caption">Status events from your VPN connection.</p>
        </div>
        <button
          type="button"
          class="button"
          onClick={() => void sendAction(store, 'exportDiagnostics')}
        >
          Export diagnostics
        </button>
      </header>
      {newestFirst.length === 0 ? (
        <div class="activity-empty">
          <span class="empty-picture">
            <PulseIcon size={26} />
          </span>
          <h2>No activity yet</h2>
          <p class="caption">Connection events will appear here.</p>
        </div>
      ) : (
        <ol class="activity-list">
          {newestFirst.map((entry, i) => (
            <li key={`${entry.timestamp}-${i}`} class={entry.level === 'error' ? 'activity-row error' : 'activity-row'}>
              <time dateTime={new Date(entry.timestamp).toISOString()}>{timeOfDay(entry.timestamp)}</time>
              <span class="activity-icon">{entry.level === 'error' ? <WarningIcon size={14} /> : <CheckIcon size={14} />}</span>
              <span class="activity-message">{entry.message}</span>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
