import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { FRAME_INTERVAL_MS, PETAL_CENTRE, petalAngle, rotationRuns } from '../logic/petalRotation';

const PETALS = [
  'M311.3 90.6C321.9 103.4 325.5 129.5 316.2 148.3C306.7 167.2 276.6 187.3 255.1 203.4C233.7 219.5 212.3 235.5 187.5 245.1C162.5 254.8 125.1 266.1 105.8 261.4C86.5 257 76.7 234.3 71.8 218C66.7 201.8 70.2 183.5 75.8 164C81.6 144.6 87.5 118 105.9 101.5C124.3 84.8 161.8 69.5 186.3 64.5C210.9 59.4 232.4 66.8 253.3 71.1C274.1 75.5 300.9 77.7 311.3 90.6Z',
  'M253.5 207.3C244.5 231.8 222.1 261.8 204.5 275.2C186.9 288.8 163.9 289.7 147.7 288C131.5 286.3 118.5 276.5 107.1 264.9C95.6 253.2 82.8 238.9 78.9 217.8C75 196.7 74.5 163.1 83.5 138.5C92.5 114 114.9 84 132.5 70.6C150.1 57 173.1 56.1 189.3 57.8C205.5 59.5 218.5 69.3 229.9 80.9C241.4 92.6 254.2 106.9 258.1 128.1C262 149.1 262.5 182.7 253.5 207.3Z',
  'M287.4 291.7C275.2 300.5 246 292 224.6 286.3C203.3 280.5 181.7 272.1 159.6 257.2C137.4 242.1 106.2 218.4 92 196.2C78 173.9 74.5 143.1 75.2 123.7C76 104.2 86 91.5 96.6 79.8C107.2 68 119.6 51.1 138.8 53.1C157.9 55.1 190.9 73.8 211.5 91.8C232 110 247.5 138.3 261.9 161.9C276.4 185.4 294 211.8 298.2 233.4C302.5 255.1 299.7 283 287.4 291.7Z',
  'M229.9 93.4C252.6 103.2 282.9 123 296.7 140.4C310.6 157.7 315.9 182.8 312.9 197.7C310.1 212.8 293.4 223.3 279 230.5C264.6 237.8 246.9 241.2 226.7 241C206.4 240.9 180.3 239.1 157.7 229.4C135 219.6 104.7 199.8 90.9 182.4C77 165.1 71.7 140 74.7 125.1C77.5 110 94.2 99.5 108.6 92.3C123 85 140.7 81.6 160.9 81.8C181.2 81.9 207.3 83.7 229.9 93.4Z',
  'M318.3 179.5C315.6 196 288.2 212.2 268.6 222.6C248.8 232.8 225.5 237.9 200.1 241.3C174.7 244.8 139.9 250.6 116.1 243.1C92.1 235.5 67.3 212.8 57 196C46.6 179.2 52 160 54.1 142.4C56.1 124.7 54.5 103.1 69.1 90C83.7 76.9 116.5 64.2 141.8 64C167.1 63.8 197.1 78.7 220.9 88.7C244.9 98.6 268.9 108.4 285.1 123.6C301.3 138.6 321.1 163 318.3 179.5Z',
];
const FIFTH_TRANSFORM = 'rotate(43 180 166) scale(.87) translate(25 25)';

function useMediaQuery(query: string): boolean {
  const [matches, setMatches] = useState(() => window.matchMedia(query).matches);
  useEffect(() => {
    const list = window.matchMedia(query);
    const onChange = () => setMatches(list.matches);
    onChange();
    list.addEventListener('change', onChange);
    return () => list.removeEventListener('change', onChange);
  }, [query]);
  return matches;
}

function usePageVisible(): boolean {
  const [visible, setVisible] = useState(() => document.visibilityState === 'visible');
  useEffect(() => {
    const onChange = () => setVisible(document.visibilityState === 'visible');
    document.addEventListener('visibilitychange', onChange);
    return () => document.removeEventListener('visibilitychange', onChange);
  }, []);
  return visible;
}

/**
 * Turns the petal layers while connected, at most 30 drawn frames a second. Stopping clears
 * every layer's rotation so the petals rest, and a restart begins from the start angles.
 */
function usePetalRotation(layers: { current: (SVGGElement | null)[] }, runs: boolean): void {
  useEffect(() => {
    if (!runs) return;
    const start = performance.now();
    let last = -Infinity;
    let frame = requestAnimationFrame(function draw(now) {
      if (now - last >= FRAME_INTERVAL_MS) {
        last = now;
        layers.current.forEach((layer, i) => {
          layer?.setAttribute('transform', `rotate(${petalAngle(i, now - start).toFixed(2)} ${PETAL_CENTRE.x} ${PETAL_CENTRE.y})`);
        });
      }
      frame = requestAnimationFrame(draw);
    });
    return () => {
      cancelAnimationFrame(frame);
      layers.current.forEach((layer) => layer?.removeAttribute('transform'));
    };
  }, [runs, layers]);
}

export function PetalArtwork(props: { phase: string; animation: string | undefined; children: ComponentChildren }) {
  const layers = useRef<(SVGGElement | null)[]>([]);
  const reducedMotion = useMediaQuery('(prefers-reduced-motion: reduce)');
  const visible = usePageVisible();
  usePetalRotation(layers, rotationRuns(props.phase === 'connected', props.animation, reducedMotion, visible));
  return (
    <div class={`artwork phase-${props.phase}`}>
      <svg class="petals" viewBox="0 0 360 330" aria-hidden="true" focusable="false">
        {PETALS.map((d, i) => (
          <g
            key={i}
            class={`petal petal-${i + 1}`}
            ref={(el) => {
              layers.current[i] = el;
            }}
          >
            <path d={d} transform={i === 4 ? FIFTH_TRANSFORM : undefined} />
          </g>
        ))}
      </svg>
      <div class="artwork-centre">{props.children}</div>
    </div>
  );
}
