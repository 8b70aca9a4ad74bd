import type { RateSample } from './rateHistory';

export const CHART_WIDTH = 420;
export const CHART_HEIGHT = 82;
export const GRID_LINES = [7, 41, 75];
const TOP = 7;
const PLOT_HEIGHT = 68;
const BOTTOM = TOP + PLOT_HEIGHT;
const WINDOW_MS = 60_000;
// The smallest scale, so an idle tunnel draws flat lines instead of magnified noise.
const MIN_SCALE = 100;

export interface ChartGeometry {
  scale: number;
  download: string;
  upload: string;
  /** The filled area under the download line; absent below two samples. */
  downloadArea: string | undefined;
}

const round = (n: number) => Math.round(n * 100) / 100;

export function chartGeometry(samples: RateSample[]): ChartGeometry {
  const scale = Math.max(MIN_SCALE, ...samples.map((s) => Math.max(s.download, s.upload)));
  const newest = samples.length > 0 ? samples[samples.length - 1].timestamp : 0;
  const x = (s: RateSample) => round(Math.max(0, 1 - (newest - s.timestamp) / WINDOW_MS) * CHART_WIDTH);
  const y = (v: number) => round(TOP + (1 - v / scale) * PLOT_HEIGHT);
  const points = (value: (s: RateSample) => number) =>
    samples.map((s) => `${x(s)},${y(value(s))}`).join(' ');
  const download = points((s) => s.download);
  const downloadArea =
    samples.length >= 2
      ? `M${samples.map((s) => `${x(s)},${y(s.download)}`).join(' L')} L${CHART_WIDTH},${BOTTOM} L${x(samples[0])},${BOTTOM} Z`
      : undefined;
  return { scale, download, upload: points((s) => s.upload), downloadArea };
}
