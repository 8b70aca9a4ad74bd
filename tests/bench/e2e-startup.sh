#!/usr/bin/env bash
# Start-up figures of the application as WebKitWebDriver meets it (until the Connections view is
# found) beside the blank WebKitGTK window of startup.sh, in one run under Xvfb with a private
# session bus and keyring.
#
#   tests/bench/e2e-startup.sh [build folder, default build/default] [runs, default 5]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export QV_BUILD_DIR=$(realpath "${1:-$root/build/default}")
cmake --build "$QV_BUILD_DIR" --target quorvi-vpn blank_window >/dev/null
exec env -u QV_KEYRING_INNER xvfb-run -a -s "-screen 0 1280x1024x24" "$root/scripts/with-keyring" \
  node "$root/tests/e2e/startup-figures.mjs" "${2:-5}"
