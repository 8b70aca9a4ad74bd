import type { VPNProfile } from '../native/records';

export type SortOrder = 'recent' | 'name';

/** The rows of the profile list: filtered by name and host, then sorted. */
export function visibleProfiles(profiles: VPNProfile[], searchText: string, sortOrder: SortOrder): VPNProfile[] {
  const needle = searchText.toLowerCase();
  const rows = profiles.filter((p) => `${p.name} ${p.host}`.toLowerCase().includes(needle));
  // Array.prototype.sort is stable, so equal keys keep the snapshot's order.
  return sortOrder === 'name'
    ? rows.sort((a, b) => a.name.localeCompare(b.name))
    : rows.sort((a, b) => b.createdAt - a.createdAt);
}

export function protocolText(protocol: string): 'TCP' | 'UDP' {
  return protocol.toLowerCase().startsWith('tcp') ? 'TCP' : 'UDP';
}
