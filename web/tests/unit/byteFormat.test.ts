import { describe, expect, test } from 'vitest';
import { formatBytes, formatRate } from '../../src/logic/byteFormat';

describe('byte counts in decimal units', () => {
  test.each([
    [0, '0 B'],
    [999, '999 B'],
    [1000, '1 KB'],
    [1500, '1.5 KB'],
    [1_000_000, '1 MB'],
    // The unit is chosen before rounding.
    [999_960, '1,000 KB'],
    [1_234_567, '1.2 MB'],
    [2_500_000_000, '2.5 GB'],
    [7.25e12, '7.3 TB'],
    // Terabytes are the largest unit.
    [3e15, '3,000 TB'],
    [-20, '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    ['4096', '0 B'],
    [null, '0 B'],
    [0.4, '0 B'],
  ])('%s bytes read %s', (value, text) => {
    expect(formatBytes(value, 'en-US')).toBe(text);
  });

  test.each([
    [2000, '2 KB/s'],
    [999, '999 B/s'],
    [100, '100 B/s'],
  ])('a rate of %s bytes per second reads %s', (value, text) => {
    expect(formatRate(value, 'en-US')).toBe(text);
  });

  test('the number follows the locale', () => {
    expect(formatBytes(1500, 'de-DE')).toBe('1,5 KB');
  });
});
