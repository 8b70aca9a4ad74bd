// The shell injects `window.__QUORVI_INTERNALS__` before any page script runs; its presence is
// the marker that the page lives inside the desktop application. Everything the page asks of
// the shell goes through the few wrappers here.

export interface EventMessage {
  event: string;
  payload: unknown;
}

interface ShellInternals {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  registerCallback(fn: (message: EventMessage) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __QUORVI_INTERNALS__?: ShellInternals;
  }
}

export function insideApplication(): boolean {
  return typeof window.__QUORVI_INTERNALS__ === 'object' && window.__QUORVI_INTERNALS__ !== null;
}

function internals(): ShellInternals {
  return window.__QUORVI_INTERNALS__ as ShellInternals;
}

export function invokeShell(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  return internals().invoke(cmd, args);
}

/**
 * Subscribes to a shell event and returns the function that ends the subscription. Ending it
 * before the shell has confirmed the subscription still removes it once the confirmation
 * arrives, so a page that unmounts early leaves no listener behind.
 */
export function listenToShell(event: string, onPayload: (payload: unknown) => void): () => void {
  const shell = internals();
  let ended = false;
  const handler = shell.registerCallback((message) => {
    if (!ended) onPayload(message.payload);
  });
  const unlisten = () => {
    void shell.invoke('event_unlisten', { event, handler }).catch(() => undefined);
    shell.unregisterCallback(handler);
  };
  let listening = false;
  shell
    .invoke('event_listen', { event, handler })
    .then(() => {
      listening = true;
      if (ended) unlisten();
    })
    .catch(() => undefined);
  return () => {
    if (ended) return;
    ended = true;
    if (listening) unlisten();
  };
}

export function startWindowDrag(): void {
  if (insideApplication()) void invokeShell('window_start_dragging', {}).catch(() => undefined);
}

export function toggleWindowMaximize(): void {
  if (insideApplication()) void invokeShell('window_toggle_maximize', {}).catch(() => undefined);
}
