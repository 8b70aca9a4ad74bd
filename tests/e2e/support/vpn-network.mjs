// A real VPN for a connect test (vpn-network.sh): an OpenVPN server and the tunnel host in network
// namespaces of their own, removed when the test ends. The application stays in the machine's own
// namespace and reaches the host only through its socket; traffic "through the tunnel" is sent
// from the client namespace.
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { atEnd } from './app.mjs';

const run = promisify(execFile);
const script = path.join(path.dirname(new URL(import.meta.url).pathname), 'vpn-network.sh');

// Namespaces need root: without it the test is skipped with the reason, except under CI, where a
// skipped connect test would hide that the suite did not run.
export function needsRoot(t) {
  if (process.getuid() === 0) return true;
  const reason = 'network namespaces for the VPN server need root';
  if (process.env.CI === 'true') throw new Error(reason);
  t.skip(reason);
  return false;
}

// Starts the network for test `t`; with `credentials` ({username, password}) the server accepts
// only those. Gives the host's socket, the profile's path and the helpers below.
export async function startVpnNetwork(t, credentials) {
  const dir = mkdtempSync(path.join(tmpdir(), 'quorvi-vpn-'));
  const vpn = async (...args) => (await run(script, [args[0], dir, ...args.slice(1)])).stdout.trim();
  atEnd(t, async () => {
    await vpn('stop');
    rmSync(dir, { recursive: true, force: true });
  });
  const args = [];
  if (credentials) {
    const file = path.join(dir, 'credentials');
    writeFileSync(file, `${credentials.username}\n${credentials.password}\n`, { mode: 0o600 });
    args.push(file);
  }
  await vpn('start', ...args);
  return {
    socket: path.join(dir, 'tunnel.sock'),
    profile: path.join(dir, 'Quorvi.ovpn'),
    // Sends `count` ICMP echoes to the server's tunnel address; resolves with the answered count.
    ping: async (count) => Number(await vpn('ping', String(count))),
    // The TUN devices in the client namespace (none once the tunnel is down).
    tunDevices: async () => (await vpn('tun-devices')).split('\n').filter(Boolean),
  };
}
