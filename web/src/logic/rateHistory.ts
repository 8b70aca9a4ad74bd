import type { ConnectionStatus } from '../native/records';

export interface RateSample {
  timestamp: number;
  download: number;
  upload: number;
}

/** The status of the previous connected snapshot, the base of the next rate sample. */
export interface LastCounter {
  profileId: string | null;
  status: ConnectionStatus;
}

export interface RateHistory {
  samples: RateSample[];
  lastCounter: LastCounter | undefined;
}

const WINDOW_MS = 60_000;
const MAX_SAMPLES = 61;
// A longer gap means missed snapshots (sleep, a stalled poll): its average would mislead.
const MAX_GAP_S = 10;

const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function sampleBetween(base: ConnectionStatus | undefined, status: ConnectionStatus): RateSample {
  const timestamp = count(status.timestamp);
  const zero = { timestamp, download: 0, upload: 0 };
  if (!base) return zero;
  const dt = (timestamp - count(base.timestamp)) / 1000;
  const downloaded = count(status.bytesIn) - count(base.bytesIn);
  const uploaded = count(status.bytesOut) - count(base.bytesOut);
  if (dt <= 0 || dt > MAX_GAP_S || downloaded < 0 || uploaded < 0) return zero;
  return { timestamp, download: downloaded / dt, upload: uploaded / dt };
}

/** Feeds one snapshot's status into the transfer-rate history of the traffic chart. */
export function advanceRateHistory(history: RateHistory, status: ConnectionStatus): RateHistory {
  if (status.phase === 'disconnected' || status.phase === 'error') {
    return { samples: history.samples, lastCounter: undefined };
  }
  if (status.phase !== 'connected') return history;

  const base =
    history.lastCounter && history.lastCounter.profileId === status.profileId
      ? history.lastCounter.status
      : undefined;
  const sample = sampleBetween(base, status);
  const samples = base
    ? [
        ...history.samples.filter(
          (s) => s.timestamp > sample.timestamp - WINDOW_MS && s.timestamp < sample.timestamp,
        ),
        sample,
      ].slice(-MAX_SAMPLES)
    : [sample];
  return { samples, lastCounter: { profileId: status.profileId, status } };
}
