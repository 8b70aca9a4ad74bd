import { expect, test } from 'vitest';
import { chartGeometry } from '../../src/logic/chartGeometry';

const T = 1_700_000_000_000;

test('without traffic the scale is 100 B/s and the lines lie on the bottom grid line', () => {
  const g = chartGeometry([{ timestamp: T, download: 0, upload: 0 }]);
  expect(g.scale).toBe(100);
  expect(g.download).toBe('420,75');
  expect(g.upload).toBe('420,75');
  expect(g.downloadArea).toBeUndefined();
});

test('samples sit by age: newest at the right edge, 60 s older at the left, older ones clamped', () => {
  const g = chartGeometry([
    { timestamp: T - 90_000, download: 500, upload: 0 },
    { timestamp: T - 60_000, download: 1000, upload: 250 },
    { timestamp: T - 30_000, download: 0, upload: 1000 },
    { timestamp: T, download: 250, upload: 500 },
  ]);
  expect(g.scale).toBe(1000);
  expect(g.download).toBe('0,41 0,7 210,75 420,58');
  expect(g.upload).toBe('0,75 0,58 210,7 420,41');
  expect(g.downloadArea).toBe('M0,41 L0,7 L210,75 L420,58 L420,75 L0,75 Z');
});
