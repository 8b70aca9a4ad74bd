import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { CloseIcon } from '../frame/icons';
import { ErrorBanner } from '../frame/Notifications';
import { usePage } from '../state/pageContext';
import { closeDialog } from '../state/pageOperations';

/**
 * The modal frame every dialog shares. The native dialog element gives the modal focus
 * handling, but it must never close itself: Escape would then skip `closeDialog` and leave an
 * import pending on the native side. So Escape and cancel requests are routed to `closeDialog`.
 */
export function DialogFrame(props: { title: string; label?: string; children: ComponentChildren }) {
  const { store, state } = usePage();
  const ref = useRef<HTMLDialogElement>(null);

  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    dialog.showModal();
    dialog.querySelector<HTMLElement>('[data-autofocus]')?.focus();
    const onCancel = (e: Event) => {
      e.preventDefault();
      if (store.state.dialog !== null) closeDialog(store);
    };
    // Reached only if the browser closed the element on its own despite the cancel handler.
    const onClose = () => {
      if (dialog.isConnected && store.state.dialog !== null) closeDialog(store);
    };
    dialog.addEventListener('cancel', onCancel);
    dialog.addEventListener('close', onClose);
    return () => {
      dialog.removeEventListener('cancel', onCancel);
      dialog.removeEventListener('close', onClose);
      // The page behind stays inert until the modal is closed, so close it before refocusing.
      dialog.close();
      if (opener?.isConnected) opener.focus();
    };
  }, [store]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    closeDialog(store);
  };

  return (
    <dialog ref={ref} class="dialog" aria-label={props.label ?? props.title} onKeyDown={onKeyDown}>
      <div class="dialog-head">
        <h2>{props.title}</h2>
        <button type="button" class="icon-button dialog-close" aria-label="Close dialog" onClick={() => closeDialog(store)}>
          <CloseIcon size={15} />
        </button>
      </div>
      {state.errorText && <ErrorBanner text={state.errorText} />}
      {props.children}
    </dialog>
  );
}

export function DialogActions({ children }: { children: ComponentChildren }) {
  return <div class="dialog-actions">{children}</div>;
}

export function CancelButton() {
  const { store } = usePage();
  return (
    <button type="button" class="button" onClick={() => closeDialog(store)}>
      Cancel
    </button>
  );
}

/** A list of label/value pairs with rules above and below. */
export function FactList({ facts }: { facts: Array<[string, string]> }) {
  return (
    <dl class="fact-list">
      {facts.map(([label, value]) => (
        <div class="fact" key={label}>
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

export const NAME_LIMIT = 80;

/** A labelled single-line name field; the browser stops input at 80 UTF-16 units. */
export function NameField(props: { label: string; autofocus?: boolean; selectOnFocus?: boolean }) {
  const { store, state } = usePage();
  return (
    <label class="field">
      <span class="field-label">{props.label}</span>
      <input
        type="text"
        class="input"
        maxLength={NAME_LIMIT}
        value={state.nameField}
        spellcheck={false}
        autoComplete="off"
        data-autofocus={props.autofocus ? '' : undefined}
        onFocus={props.selectOnFocus ? (e) => e.currentTarget.select() : undefined}
        onInput={(e) => store.update({ nameField: e.currentTarget.value })}
      />
    </label>
  );
}
