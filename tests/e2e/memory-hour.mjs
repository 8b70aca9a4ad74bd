// Memory of the connected application over time: the application connects to the VPN of
// vpn-network.sh and its page keeps polling (as it does whenever the window is open); every
// minute the resident memory of the application with its web processes is printed, and at the end
// the growth from the first sample. Not a test: run by tests/bench/e2e-memory-hour.sh (root).
import { context, rssKiB } from './support/processes.mjs';
import { ALICE, connectOffice, launchWithVpn } from './support/vpn-app.mjs';

const minutes = Number(process.argv[2] ?? 60);
const minute = () => new Promise((r) => setTimeout(r, 60_000));

const t = context();
try {
  const { app } = await launchWithVpn(t);
  await connectOffice(app, ALICE);
  const first = rssKiB(app.pid);
  console.log(`minute 0: ${Math.round(first / 1024)} MiB`);
  let last = first;
  for (let m = 1; m <= minutes; ++m) {
    await minute();
    last = rssKiB(app.pid);
    console.log(`minute ${m}: ${Math.round(last / 1024)} MiB`);
  }
  console.log(`growth over ${minutes} minutes: ${((last - first) / 1024).toFixed(1)} MiB (goal: under 10 MiB)`);
} finally {
  await t.end();
}
