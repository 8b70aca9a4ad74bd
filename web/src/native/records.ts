// The records the native side sends to the page ("snapshot", "chooseProfile", "commitImport").

export type ConnectionPhase =
  | 'disconnected'
  | 'connecting'
  | 'connected'
  | 'reconnecting'
  | 'disconnecting'
  | 'error';

export interface VPNProfile {
  id: string;
  name: string;
  host: string;
  port: string;
  protocol: string;
  requiresCredentials: boolean;
  requiresKeyPassword: boolean;
  challenge: string;
  scope: string;
  fingerprint: string;
  createdAt: number;
}

export interface Preferences {
  appearance: string;
  launchAtLogin: boolean;
  reconnect: boolean;
  showMenuBar: boolean;
  connectionAnimation?: string;
}

// The status is a map the tunnel's statistics reply may extend; the page reads these keys.
export interface ConnectionStatus {
  phase: string;
  profileId: string | null;
  connectedAt: number | null;
  bytesIn: number;
  bytesOut: number;
  timestamp: number;
  tunnelAddress: string;
  routeScope: string;
  message: string;
}

export interface ActivityEntry {
  timestamp: number;
  level: string;
  message: string;
}

export interface UpdateState {
  available: boolean;
  canCheck: boolean;
  retryInstallation: boolean;
  automatic: boolean;
  installing: boolean;
  lastChecked: number | null;
}

export interface Snapshot {
  profiles: VPNProfile[];
  preferences: Preferences;
  status: ConnectionStatus;
  logs: ActivityEntry[];
  platform: string;
  version: string;
  engineReady: boolean;
  updates?: UpdateState;
}

export interface ImportReview {
  token: string;
  profile: VPNProfile;
  duplicateId: string | null;
}

export interface ConnectCredentials {
  username: string;
  password: string;
  response: string;
  privateKeyPassword: string;
  savePassword: boolean;
}

/** The answer of "savedSignIn": what the keyring holds for a profile, without the password. */
export interface SavedSignIn {
  username: string;
  passwordSaved: boolean;
}

export const emptyCredentials = (): ConnectCredentials => ({
  username: '',
  password: '',
  response: '',
  privateKeyPassword: '',
  savePassword: false,
});
