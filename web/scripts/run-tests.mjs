// `npm test`: builds the page, runs the logic tests, then the browser tests against the build,
// and closes with one summary line. Exits non-zero when any stage fails.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';

const results = new URL('../test-results/', import.meta.url);
mkdirSync(results, { recursive: true });

function run(label, command, args) {
  console.log(`\n== ${label}`);
  const { status } = spawnSync(command, args, { stdio: 'inherit' });
  return status === 0;
}

function counts(file) {
  try {
    const report = JSON.parse(readFileSync(new URL(file, results), 'utf8'));
    return `${report.numPassedTests}/${report.numTotalTests}`;
  } catch {
    return 'no report';
  }
}

const vitest = (config, report) => [
  'vitest', 'run', ...config, '--reporter=default', '--reporter=json', `--outputFile=test-results/${report}`,
];

const stages = [];
const built = run('build', 'npm', ['run', '--silent', 'build']);
stages.push(`build ${built ? 'ok' : 'FAILED'}`);
let passed = built;
if (built) {
  const unit = run('logic tests', 'npx', vitest([], 'unit.json'));
  stages.push(`logic ${counts('unit.json')}${unit ? '' : ' FAILED'}`);
  const browser = run('browser tests', 'npx', vitest(['--config', 'vitest.browser.config.ts'], 'browser.json'));
  stages.push(`browser ${counts('browser.json')}${browser ? '' : ' FAILED'}`);
  passed = unit && browser;
}
console.log(`\nWeb tests ${passed ? 'passed' : 'FAILED'}: ${stages.join(', ')}.`);
process.exit(passed ? 0 : 1);
