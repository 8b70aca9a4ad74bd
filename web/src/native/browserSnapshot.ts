import type { Snapshot } from './records';

// What the page shows when it is opened in a plain browser: an empty, disconnected library.
export function browserSnapshot(now: number): Snapshot {
  return {
    profiles: [],
    preferences: { appearance: 'light', launchAtLogin: false, reconnect: true, showMenuBar: true },
    status: {
      phase: 'disconnected',
      profileId: null,
      connectedAt: null,
      tunnelAddress: '',
      message: '',
      routeScope: '',
      bytesIn: 0,
      bytesOut: 0,
      timestamp: now,
    },
    logs: [],
    platform: 'browser',
    version: '0.1.4',
    engineReady: false,
  };
}
