import { expect, test } from 'vitest';
import { clampMenuPosition } from '../../src/logic/menuPosition';
import { petalAngle, rotationRuns } from '../../src/logic/petalRotation';

test.each([
  [100, 100, { left: 100, top: 100 }],
  [990, 100, { left: 836, top: 100 }],
  [-40, 700, { left: 8, top: 658 }],
  [300, -10, { left: 300, top: 8 }],
])('a menu asked for at (%s, %s) in a 1040 x 760 window lands at %o', (x, y, position) => {
  expect(clampMenuPosition(x, y, 1040, 760)).toEqual(position);
});

test.each([
  [0, 0, 0],
  [0, 9000, 180],
  [0, 18_000, 0],
  [1, 0, (-7 / 26) * 360],
  [1, 19_000, -0],
  [3, 26_000, (-30 / 30) * 360 % 360],
  [4, 8000, 0],
])('layer %s after %s ms stands at %s degrees', (layer, elapsed, angle) => {
  expect(petalAngle(layer, elapsed)).toBeCloseTo(angle, 9);
});

test('counter-clockwise layers run through 0 to -360', () => {
  for (let t = 0; t < 60_000; t += 777) {
    const angle = petalAngle(1, t);
    expect(angle).toBeLessThanOrEqual(0);
    expect(angle).toBeGreaterThan(-360);
  }
});

test.each([
  [true, undefined, false, true, true],
  [true, 'system', true, true, false],
  [true, 'on', true, true, true],
  [true, 'off', false, true, false],
  [true, 'on', false, false, false],
  [false, 'on', false, true, false],
])('rotation with connected %s, preference %s, reduced motion %s, visible %s: %s', (connected, pref, reduced, visible, runs) => {
  expect(rotationRuns(connected, pref, reduced, visible)).toBe(runs);
});
