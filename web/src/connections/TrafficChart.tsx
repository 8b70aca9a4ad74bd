import { CHART_HEIGHT, CHART_WIDTH, GRID_LINES, chartGeometry } from '../logic/chartGeometry';
import { formatRate } from '../logic/byteFormat';
import type { RateSample } from '../logic/rateHistory';

export function TrafficChart({ samples, active }: { samples: RateSample[]; active: boolean }) {
  const geometry = chartGeometry(samples);
  return (
    <div class="chart">
      <svg
        viewBox={`0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`}
        preserveAspectRatio="none"
        role="img"
        aria-label={active ? 'Upload and download rates over the last 60 seconds' : 'Connection traffic will appear when connected'}
      >
        <defs>
          <linearGradient id="download-fill" x1="0" y1="0" x2="0" y2="1">
            <stop offset="0" stop-color="var(--download)" stop-opacity="0.16" />
            <stop offset="1" stop-color="var(--download)" stop-opacity="0" />
          </linearGradient>
        </defs>
        {GRID_LINES.map((y) => (
          <line key={y} class="grid-line" x1="0" x2={CHART_WIDTH} y1={y} y2={y} />
        ))}
        {active && geometry.downloadArea && <path class="download-area" d={geometry.downloadArea} />}
        {active && <polyline class="download-line" points={geometry.download} />}
        {active && <polyline class="upload-line" points={geometry.upload} />}
      </svg>
      {active ? (
        <span class="chart-scale">{formatRate(geometry.scale)}</span>
      ) : (
        <span class="chart-caption">Traffic appears when connected</span>
      )}
    </div>
  );
}
