// Memory of the connected application over time: the application connects to the VPN of
// vpn-network.sh and its page keeps polling (as it does whenever the window is open); every
// minute the resident and proportional memory of the application with its web processes (and of
// the web process alone) is printed, and at the end the growth from the first sample and from
// minute 2, after the page's first connected minute has settled. Not a test: run by
// tests/bench/e2e-memory-hour.sh (root).
import { context, memoryKiB } from './support/processes.mjs';
import { ALICE, connectOffice, launchWithVpn } from './support/vpn-app.mjs';

const minutes = Number(process.argv[2] ?? 60);
const minute = () => new Promise((r) => setTimeout(r, 60_000));

const t = context();
try {
  const { app } = await launchWithVpn(t);
  await connectOffice(app, ALICE);
  const mib = (kib) => (kib / 1024).toFixed(1);
  const samples = [];
  for (let m = 0; m <= minutes; ++m) {
    if (m > 0) await minute();
    const now = memoryKiB(app.pid);
    samples.push(now);
    console.log(`minute ${m}: RSS ${mib(now.rss)} MiB, PSS ${mib(now.pss)} MiB, web process RSS ${mib(now.webRss)} MiB`);
  }
  const last = samples[minutes];
  console.log(`growth over ${minutes} minutes: RSS ${mib(last.rss - samples[0].rss)} MiB (goal: under 10 MiB)`);
  if (minutes > 2) {
    console.log(`growth from minute 2: RSS ${mib(last.rss - samples[2].rss)} MiB, PSS ${mib(last.pss - samples[2].pss)} MiB`);
  }
} finally {
  await t.end();
}
