// The application started against a real VPN (vpn-network.mjs), with the network's profile
// imported as "Office", ready for a connect test.
import { App } from './app.mjs';
import { answerPrivacyAlert, pressPower, signIn, waitForPhase } from './connection.mjs';
import { importProfile } from './profiles.mjs';
import { startVpnNetwork } from './vpn-network.mjs';

export const PROFILE = 'Office';

// The one user the test server accepts.
export const ALICE = { username: 'alice', password: 'correct horse battery' };

// The server accepts ALICE. Gives {app, vpn}.
export async function launchWithVpn(t) {
  const vpn = await startVpnNetwork(t, ALICE);
  const app = await App.launch(t, { env: { QUORVI_TUNNEL_SOCKET: vpn.socket } });
  await app.connectionsView();
  await (await importProfile(app, vpn.profile)).commit(PROFILE);
  return { app, vpn };
}

// Connects "Office" as a first-time user does: the power button, the sign-in dialog, and the
// privacy alert accepted. Resolves once the page shows the phase the server's answer leads to.
export async function connectOffice(app, credentials, phase = 'connected') {
  await pressPower(app, 'Connect');
  await signIn(app, PROFILE, credentials);
  await answerPrivacyAlert(app, 'Return');
  return waitForPhase(app, phase);
}
