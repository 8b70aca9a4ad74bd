import { expect, test } from 'vitest';
import { formatSessionTime } from '../../src/logic/sessionTimer';

const START = 1_700_000_000_000;

test.each([
  [null, START, '00:00:00'],
  [START, START + 999, '00:00:00'],
  [START, START + 1000, '00:00:01'],
  [START, START + 61_000, '00:01:01'],
  [START, START + (3600 + 2 * 60 + 3) * 1000, '01:02:03'],
  [START, START + 100 * 3600 * 1000, '100:00:00'],
  // A clock that runs behind the connection's start never shows a negative time.
  [START, START - 5000, '00:00:00'],
])('connected at %s, now %s: %s', (connectedAt, now, text) => {
  expect(formatSessionTime(connectedAt, now)).toBe(text);
});
