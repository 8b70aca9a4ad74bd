import type { Snapshot } from '../native/records';

/**
 * The profile the Connections view shows after a new snapshot: the current choice while it
 * still exists, else the profile the connection belongs to, else the first one.
 */
export function selectProfileId(current: string | null, snapshot: Snapshot): string | null {
  const ids = snapshot.profiles.map((p) => p.id);
  if (current !== null && ids.includes(current)) return current;
  const statusId = snapshot.status.profileId;
  if (statusId !== null && ids.includes(statusId)) return statusId;
  return ids[0] ?? null;
}
