import type { ConnectionStatus, VPNProfile } from '../native/records';
import { isTransitional } from '../logic/phaseLabels';
import type { PageState } from './pageState';

export interface Derived {
  profiles: VPNProfile[];
  status: ConnectionStatus | undefined;
  selected: VPNProfile | undefined;
  statusProfile: VPNProfile | undefined;
  selectedIsCurrent: boolean;
  shownPhase: string;
  shownConnected: boolean;
  shownTransitional: boolean;
}

/** Values every view computes from the state on each render. */
export function derive(state: PageState): Derived {
  const profiles = state.snapshot?.profiles ?? [];
  const status = state.snapshot?.status;
  const selected = profiles.find((p) => p.id === state.selectedProfileId);
  const statusProfile = profiles.find((p) => p.id === status?.profileId);
  const selectedIsCurrent = status !== undefined && status.profileId === state.selectedProfileId;
  const shownPhase = selectedIsCurrent ? (status?.phase ?? 'disconnected') : 'disconnected';
  return {
    profiles,
    status,
    selected,
    statusProfile,
    selectedIsCurrent,
    shownPhase,
    shownConnected: shownPhase === 'connected',
    shownTransitional: isTransitional(shownPhase),
  };
}
