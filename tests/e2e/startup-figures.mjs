// Start-up figures of the application driven by WebKitWebDriver beside the blank WebKitGTK window
// of tests/bench/startup.sh, in the same run: the time from the application's process start until
// WebDriver finds the Connections view drawn from the first snapshot (the blank window: from its
// start to its page loaded), and the resident memory of the process with its web processes two
// seconds later. Run by tests/bench/e2e-startup.sh under Xvfb with a private keyring.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { App } from './support/app.mjs';
import { paths } from './support/paths.mjs';
import { context, rssKiB } from './support/processes.mjs';

const runs = Number(process.argv[2] ?? 5);
const settle = () => new Promise((r) => setTimeout(r, 2000));
const ticks = 100; // USER_HZ on Linux

// Seconds since boot now, and when the process started.
const uptime = () => Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
const startedAt = (pid) => Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[19]) / ticks;

async function application() {
  const t = context();
  const app = await App.launch(t);
  await app.connectionsView();
  const ms = (uptime() - startedAt(app.pid)) * 1000;
  await settle();
  const rss = rssKiB(app.pid);
  await t.end();
  return { ms, rss };
}

async function blank() {
  const start = Date.now();
  const window = spawn(paths.blankWindow, [], { stdio: ['ignore', 'pipe', 'ignore'] });
  for await (const line of createInterface({ input: window.stdout })) {
    if (line.startsWith('loaded ')) {
      const ms = Number(BigInt(line.slice(7)) / 1000000n) - start;
      await settle();
      const rss = rssKiB(window.pid);
      window.kill();
      return { ms, rss };
    }
  }
  throw new Error('the blank window loaded no page');
}

const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
await application();
await blank();
const a = [], b = [];
for (let i = 0; i < runs; i++) {
  a.push(await application());
  b.push(await blank());
}
const line = (name, f, unit) =>
  console.log(`${name.padEnd(44)} ${String(median(a.map(f))).padStart(7)} ${unit} ${String(median(b.map(f))).padStart(7)} ${unit}  ratio ${(median(a.map(f)) / median(b.map(f))).toFixed(2)}`);
console.log(`medians of ${runs} runs: application (WebDriver) beside the blank window`);
line('start to Connections view / page loaded', (r) => Math.round(r.ms), 'ms');
line('resident memory with web processes', (r) => Math.round(r.rss / 1024), 'MiB');
