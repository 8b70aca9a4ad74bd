import { describe, expect, test } from 'vitest';
import { advanceRateHistory } from '../../src/logic/rateHistory';
import type { RateHistory } from '../../src/logic/rateHistory';
import type { ConnectionStatus } from '../../src/native/records';

const T0 = 1_700_000_000_000;

function status(fields: Partial<ConnectionStatus>): ConnectionStatus {
  return {
    phase: 'connected',
    profileId: 'A',
    connectedAt: T0 - 5000,
    bytesIn: 0,
    bytesOut: 0,
    timestamp: T0,
    tunnelAddress: '',
    routeScope: '',
    message: '',
    ...fields,
  };
}

const empty: RateHistory = { samples: [], lastCounter: undefined };
const feed = (...statuses: ConnectionStatus[]) => statuses.reduce(advanceRateHistory, empty);

describe('rate history', () => {
  test('two snapshots one second apart give the rate between them', () => {
    const history = feed(
      status({ bytesIn: 1000, bytesOut: 500 }),
      status({ bytesIn: 3000, bytesOut: 800, timestamp: T0 + 1000 }),
    );
    expect(history.samples).toEqual([
      { timestamp: T0, download: 0, upload: 0 },
      { timestamp: T0 + 1000, download: 2000, upload: 300 },
    ]);
    expect(history.lastCounter?.status.bytesIn).toBe(3000);
  });

  test.each([
    ['a gap over ten seconds', { bytesIn: 9000, timestamp: T0 + 10_001 }],
    ['a counter that went down', { bytesIn: 500, timestamp: T0 + 1000 }],
    ['an unchanged timestamp', { bytesIn: 9000, timestamp: T0 }],
    ['a timestamp that went back', { bytesIn: 9000, timestamp: T0 - 1000 }],
  ])('%s gives a zero sample', (_, next) => {
    const history = feed(status({ bytesIn: 1000 }), status(next));
    const last = history.samples[history.samples.length - 1];
    expect(last).toEqual({ timestamp: next.timestamp, download: 0, upload: 0 });
  });

  test('a gap of exactly ten seconds still counts', () => {
    const history = feed(status({ bytesIn: 0 }), status({ bytesIn: 10_000, timestamp: T0 + 10_000 }));
    expect(history.samples[1].download).toBe(1000);
  });

  test('another profile starts the history afresh', () => {
    const history = feed(
      status({ bytesIn: 1000 }),
      status({ bytesIn: 5000, timestamp: T0 + 1000 }),
      status({ profileId: 'B', bytesIn: 9000, timestamp: T0 + 2000 }),
    );
    expect(history.samples).toEqual([{ timestamp: T0 + 2000, download: 0, upload: 0 }]);
    expect(history.lastCounter?.profileId).toBe('B');
  });

  test('a disconnect forgets the counter but keeps the samples; transitions change nothing', () => {
    const connected = feed(status({}), status({ bytesIn: 4000, timestamp: T0 + 1000 }));
    const reconnecting = advanceRateHistory(connected, status({ phase: 'reconnecting', timestamp: T0 + 2000 }));
    expect(reconnecting).toBe(connected);
    for (const phase of ['disconnected', 'error']) {
      const after = advanceRateHistory(connected, status({ phase }));
      expect(after.lastCounter).toBeUndefined();
      expect(after.samples).toBe(connected.samples);
    }
  });

  test('keeps the last 60 seconds and at most 61 samples', () => {
    const statuses = Array.from({ length: 80 }, (_, i) => status({ bytesIn: i * 100, timestamp: T0 + i * 500 }));
    const history = feed(...statuses);
    expect(history.samples).toHaveLength(61);
    const newest = T0 + 79 * 500;
    expect(history.samples[history.samples.length - 1].timestamp).toBe(newest);
    expect(history.samples.every((s) => s.timestamp > newest - 60_000)).toBe(true);

    const sparse = feed(...Array.from({ length: 30 }, (_, i) => status({ timestamp: T0 + i * 5000 })));
    const last = T0 + 29 * 5000;
    expect(sparse.samples.map((s) => s.timestamp)).toEqual(
      Array.from({ length: 12 }, (_, i) => last - (11 - i) * 5000),
    );
  });
});
