import { expect, test } from 'vitest';
import { isTransitional, phaseLabel } from '../../src/logic/phaseLabels';

test.each([
  ['disconnected', 'Not connected', false],
  ['connecting', 'Connecting', true],
  ['connected', 'Connected', false],
  ['reconnecting', 'Reconnecting', true],
  ['disconnecting', 'Disconnecting', true],
  ['error', 'Connection failed', false],
])('%s reads "%s"', (phase, label, transitional) => {
  expect(phaseLabel(phase)).toBe(label);
  expect(isTransitional(phase)).toBe(transitional);
});
