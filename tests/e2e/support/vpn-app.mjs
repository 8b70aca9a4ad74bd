// The application started against a real VPN (vpn-network.mjs), with the network's profile
// imported as "Office", ready for a connect test.
import { App } from './app.mjs';
import { importProfile } from './profiles.mjs';
import { startVpnNetwork } from './vpn-network.mjs';

export const PROFILE = 'Office';

// `credentials` ({username, password}) are the ones the server accepts. Gives {app, vpn}.
export async function launchWithVpn(t, credentials) {
  const vpn = await startVpnNetwork(t, credentials);
  const app = await App.launch(t, { env: { QUORVI_TUNNEL_SOCKET: vpn.socket } });
  await app.connectionsView();
  await (await importProfile(app, vpn.profile)).commit(PROFILE);
  return { app, vpn };
}
