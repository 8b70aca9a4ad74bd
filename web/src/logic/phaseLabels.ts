const PHASE_LABELS: Record<string, string> = {
  disconnected: 'Not connected',
  connecting: 'Connecting',
  connected: 'Connected',
  reconnecting: 'Reconnecting',
  disconnecting: 'Disconnecting',
  error: 'Connection failed',
};

/** The label of a connection phase, as the status chip and the footer show it. */
export function phaseLabel(phase: string): string {
  return PHASE_LABELS[phase] ?? PHASE_LABELS.disconnected;
}

export function isTransitional(phase: string): boolean {
  return phase === 'connecting' || phase === 'reconnecting' || phase === 'disconnecting';
}
