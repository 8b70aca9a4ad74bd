import { useEffect, useLayoutEffect } from 'preact/hooks';
import { insideApplication, listenToShell } from '../native/shellBridge';
import { beginConnect } from './connectFlow';
import { applySnapshot, readSnapshot, STATUS_READ_FAILED_TEXT } from './pageOperations';
import type { PageState, PageStore } from './pageState';

const POLL_INTERVAL_MS = 1000;

/** Polls "snapshot" one second after each answer, for as long as the page is mounted. */
export function useSnapshotPoll(store: PageStore): void {
  useEffect(() => {
    let mounted = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      try {
        const snapshot = await readSnapshot();
        if (mounted) applySnapshot(store, snapshot);
      } catch (thrown) {
        if (mounted) {
          store.update({ errorText: thrown instanceof Error ? thrown.message : STATUS_READ_FAILED_TEXT });
        }
      }
      if (mounted) timer = setTimeout(poll, POLL_INTERVAL_MS);
    };
    void poll();
    return () => {
      mounted = false;
      clearTimeout(timer);
    };
  }, [store]);
}

/** The shell's two events: a profile chosen in the menu-bar menu, and errors of its menu tasks. */
export function useShellEvents(store: PageStore): void {
  useEffect(() => {
    if (!insideApplication()) return;
    const stops = [
      listenToShell('connect-profile', (payload) => {
        const id = String(payload);
        store.update({ selectedProfileId: id, view: 'connections', pendingConnectId: id });
      }),
      listenToShell('native-error', (payload) => store.update({ errorText: String(payload) })),
    ];
    return () => stops.forEach((stop) => stop());
  }, [store]);
}

/** Runs the connect flow of a "connect-profile" once its profile is the selected one. */
export function usePendingConnect(store: PageStore, state: PageState): void {
  useEffect(() => {
    const id = state.pendingConnectId;
    if (id === null || id !== state.selectedProfileId) return;
    if (!state.snapshot?.profiles.some((p) => p.id === id)) return;
    store.update({ pendingConnectId: null });
    beginConnect(store, false);
  });
}

function isEditable(target: EventTarget | null): boolean {
  return (
    target instanceof HTMLElement &&
    (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable)
  );
}

/** Ctrl/⌘ O imports, Ctrl/⌘ , opens Settings; the browser's own context menu stays away. */
export function useGlobalKeys(store: PageStore): void {
  // Attached with the first render, so a shortcut pressed right after the page appears counts.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      if (e.key === 'o') {
        e.preventDefault();
        store.update({ dialog: 'import' });
      } else if (e.key === ',') {
        e.preventDefault();
        store.update({ view: 'settings' });
      }
    };
    const onContextMenu = (e: MouseEvent) => {
      if (!isEditable(e.target)) e.preventDefault();
    };
    window.addEventListener('keydown', onKey, true);
    document.addEventListener('contextmenu', onContextMenu);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('contextmenu', onContextMenu);
    };
  }, [store]);
}

/** The document's theme attribute follows the stored appearance ("light" until it is known). */
export function useThemeAttribute(appearance: string | undefined): void {
  useEffect(() => {
    document.documentElement.setAttribute('data-theme', appearance ?? 'light');
  }, [appearance]);
}
