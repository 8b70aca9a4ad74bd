const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/**
 * A byte count in decimal units (1 KB = 1000 B). The unit is picked before rounding, so
 * 999,960 bytes read "1,000 KB" rather than jumping to a unit the value has not reached.
 */
export function formatBytes(value: unknown, locale?: string): string {
  const v = typeof value === 'number' && Number.isFinite(value) ? Math.max(0, value) : 0;
  const index = Math.min(4, Math.floor(Math.log(Math.max(1, v)) / Math.log(1000)));
  const number = new Intl.NumberFormat(locale, {
    maximumFractionDigits: index === 0 ? 0 : 1,
  }).format(v / 1000 ** index);
  return `${number} ${UNITS[index]}`;
}

export function formatRate(bytesPerSecond: unknown, locale?: string): string {
  return `${formatBytes(bytesPerSecond, locale)}/s`;
}
