#!/usr/bin/env bash
# Runs the end-to-end tests: each test file under Xvfb in a private session bus with a Secret
# Service keyring of its own (scripts/with-keyring), so that no two starts of the application meet
# on one bus. Screenshots go to build/e2e-screenshots/.
#
#   tests/e2e/run.sh [build folder, default build/default] [test files, default all]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export QV_BUILD_DIR=$(realpath "${1:-$root/build/default}")
shift || true
files=("$@")
[ ${#files[@]} -gt 0 ] || files=("$here"/*.test.mjs)

status=0
for file in "${files[@]}"; do
  env -u QV_KEYRING_INNER "$root/scripts/with-display" "$root/scripts/with-keyring" \
    node --test --test-reporter=spec "$file" || status=1
done
exit $status
