const twoDigits = (n: number) => String(n).padStart(2, '0');

/** Time since `connectedAt` as hours:minutes:seconds; 00:00:00 when there is no session. */
export function formatSessionTime(connectedAt: number | null, now: number): string {
  const n = connectedAt === null ? 0 : Math.max(0, Math.floor((now - connectedAt) / 1000));
  const hours = Math.floor(n / 3600);
  const minutes = Math.floor(n / 60) % 60;
  return `${twoDigits(hours)}:${twoDigits(minutes)}:${twoDigits(n % 60)}`;
}
