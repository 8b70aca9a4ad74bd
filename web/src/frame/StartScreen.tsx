import { usePage } from '../state/pageContext';
import { refreshSnapshot } from '../state/pageOperations';
import { NetworkIcon } from './icons';

export function StartScreen() {
  const { store, state } = usePage();
  return (
    <div class="start-screen">
      <span class="start-mark">
        <NetworkIcon size={30} />
      </span>
      <h1>Quorvi VPN</h1>
      <p class={state.errorText ? 'start-error' : undefined} role={state.errorText ? 'alert' : undefined}>
        {state.errorText || 'Opening your connections…'}
      </p>
      {state.errorText && (
        <button type="button" class="button" onClick={() => void refreshSnapshot(store).catch(() => undefined)}>
          Try again
        </button>
      )}
    </div>
  );
}
