#!/usr/bin/env bash
# Memory of the application connected to a real VPN while its page polls, sampled every minute
# for an hour (or the given minutes), under Xvfb with a private session bus and keyring. Needs
# root for the VPN's network namespaces (tests/e2e/support/vpn-network.sh).
#
#   tests/bench/e2e-memory-hour.sh [build folder, default build/default] [minutes, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export QV_BUILD_DIR=$(realpath "${1:-$root/build/default}")
cmake --build "$QV_BUILD_DIR" --target quorvi-vpn quorvi-vpn-tunneld >/dev/null
exec env -u QV_KEYRING_INNER xvfb-run -a -s "-screen 0 1280x1024x24" "$root/scripts/with-keyring" \
  node "$root/tests/e2e/memory-hour.mjs" "${2:-60}"
