import { insideApplication } from '../native/shellBridge';
import { usePage } from '../state/pageContext';
import { CheckIcon, CloseIcon, InfoIcon, WarningIcon } from './icons';

export const PREVIEW_NOTE = 'Design preview · VPN controls are available in the desktop app.';

export function ErrorBanner({ text, onDismiss }: { text: string; onDismiss?: () => void }) {
  return (
    <div class="banner banner-error" role="alert">
      <WarningIcon />
      <span class="banner-text">{text}</span>
      {onDismiss && (
        <button type="button" class="banner-close" aria-label="Dismiss error" onClick={onDismiss}>
          <CloseIcon size={13} />
        </button>
      )}
    </div>
  );
}

export function Notifications() {
  const { store, state } = usePage();
  const preview = !insideApplication();
  if (!preview && !state.errorText && !state.successText) return null;
  return (
    <div class="notifications">
      {preview && (
        <p class="preview-note">
          <InfoIcon size={12} />
          {PREVIEW_NOTE}
        </p>
      )}
      {state.errorText && <ErrorBanner text={state.errorText} onDismiss={() => store.update({ errorText: '' })} />}
      {state.successText && (
        <div class="banner banner-success" role="status">
          <CheckIcon />
          <span class="banner-text">{state.successText}</span>
          <button
            type="button"
            class="banner-close"
            aria-label="Dismiss notification"
            onClick={() => store.update({ successText: '' })}
          >
            <CloseIcon size={13} />
          </button>
        </div>
      )}
    </div>
  );
}
