export const PETAL_CENTRE = { x: 180, y: 166 };
export const FRAME_INTERVAL_MS = 1000 / 30;

// Period (s), direction (clockwise = 1) and start offset (s) of each petal layer.
export const PETAL_MOTION = [
  { period: 18, direction: 1, offset: 0 },
  { period: 26, direction: -1, offset: 7 },
  { period: 22, direction: 1, offset: 11 },
  { period: 30, direction: -1, offset: 4 },
  { period: 24, direction: 1, offset: 16 },
] as const;

/** The angle of one layer in degrees; counter-clockwise layers run through 0 to −360. */
export function petalAngle(layer: number, elapsedMs: number): number {
  const { period, direction, offset } = PETAL_MOTION[layer];
  return (((elapsedMs / 1000 + offset) / period) * 360 * direction) % 360;
}

export function rotationRuns(
  connected: boolean,
  preference: string | undefined,
  reducedMotion: boolean,
  visible: boolean,
): boolean {
  const pref = preference ?? 'system';
  return connected && pref !== 'off' && !(pref === 'system' && reducedMotion) && visible;
}
