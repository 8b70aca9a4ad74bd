// The colour variables, light value first. The sheet forces them with the theme attribute
// ("light", "dark") and otherwise follows the system's setting.
const PALETTE: Record<string, [string, string]> = {
  bg: ['#fafafd', '#1b1d27'],
  rail: ['#fff', '#20232e'],
  panel: ['#fff', '#242733'],
  row: ['#f3f3f8', '#252834'],
  text: ['#343950', '#e8e9f1'],
  muted: ['#9698a6', '#999dad'],
  secondary: ['#737789', '#b0b3c1'],
  line: ['#ebecf2', '#323644'],
  accent: ['#de933d', '#efb365'],
  'accent-strong': ['#bf7328', '#efb365'],
  'accent-soft': ['#fdf5ea', '#363029'],
  'selected-start': ['#fcf3e2', '#3a3229'],
  'selected-end': ['#faede8', '#352c2b'],
  hover: ['#efeff5', '#2c303e'],
  focus: ['#dfaa6555', '#dfaa6555'],
  good: ['#6bc848', '#8cd977'],
  'good-bg': ['#f1f8ea', '#2b382c'],
  danger: ['#bf6370', '#f0a6b0'],
  'danger-bg': ['#fdf0f2', '#412c34'],
  download: ['#e4a451', '#efb365'],
  upload: ['#989bb4', '#a5accd'],
  // The connected profile row.
  'live-start': ['#eef8ef', '#27392f'],
  'live-end': ['#e9f5ee', '#233831'],
  'live-border': ['#cfe8d7', '#385544'],
  'live-ink': ['#348558', '#8edbb0'],
  shadow: ['rgba(42, 47, 70, 0.1)', 'rgba(0, 0, 0, 0.35)'],
};

const block = (index: 0 | 1) =>
  Object.entries(PALETTE)
    .map(([name, values]) => `--${name}:${values[index]};`)
    .join('') + `color-scheme:${index === 0 ? 'light' : 'dark'};`;

export const paletteSheet =
  `:root{${block(0)}}` +
  `:root[data-theme="dark"]{${block(1)}}` +
  `@media (prefers-color-scheme: dark){:root:not([data-theme="light"]):not([data-theme="dark"]){${block(1)}}}`;
