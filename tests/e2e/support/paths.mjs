// Where the built programs and the test's outputs live: the build folder is QV_BUILD_DIR
// (scripts/test and run.sh set it), by default build/default of this checkout.
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const build = process.env.QV_BUILD_DIR ?? path.join(root, 'build/default');

export const paths = {
  root,
  app: path.join(build, 'src/main/quorvi-vpn'),
  trayHost: path.join(build, 'src/main/fake_tray_host'),
  blankWindow: path.join(build, 'src/main/blank_window'),
  launcher: path.join(root, 'tests/e2e/support/launch-app.sh'),
  screenshots: path.join(root, 'build/e2e-screenshots'),
  profiles: path.join(root, 'tests/fixtures/profiles'),
};
