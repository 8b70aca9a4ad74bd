#!/usr/bin/env bash
# Start-up figures of the application beside a blank WebKitGTK window from the same build, in the
# same run: the time from process start to the first snapshot applied (the blank window: to its
# page loaded), and the resident and proportional memory of the process with its web processes two
# seconds after that, in total and for each kind of process. The application runs with its real
# platform layer, a private session bus with a Secret Service keyring, a desktop tray
# (fake_tray_host, which reports the tray item's title: the first snapshot applied sets it) and a
# throw-away home; under Xvfb.
#
#   tests/bench/startup.sh [build folder, default build/default] [runs, default 5]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/default}")
runs=${2:-5}

if [ -z "${QV_BENCH_INNER:-}" ]; then
  cmake --build "$build" --target quorvi-vpn fake_tray_host blank_window >/dev/null
  export QV_BENCH_INNER=1
  exec env -u QV_KEYRING_INNER xvfb-run -a "$root/scripts/with-keyring" "$0" "$build" "$runs"
fi

app=$build/src/main/quorvi-vpn
host=$build/src/main/fake_tray_host
blank=$build/src/main/blank_window
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache

now() { date +%s%N; }

# The process and every descendant (the web and network processes).
tree() {
  local pids=$1 all=$1
  while [ -n "$pids" ]; do
    pids=$(for p in $pids; do cat /proc/$p/task/*/children 2>/dev/null; done | tr '\n' ' ' | xargs)
    all="$all $pids"
  done
  echo $all
}

# "<RSS KiB> <PSS KiB>" summed over a process tree, then RSS, PSS and anonymous KiB of each of
# its three kinds of process: the window's own, the web processes, the network process.
memory() {
  local p kind figures
  local -A sum=()
  for p in $(tree "$1"); do
    case $(cat /proc/$p/comm 2>/dev/null) in
      WebKitWebProces*) kind=web ;;
      WebKitNetworkPr*) kind=net ;;
      *) kind=own ;;
    esac
    figures=$(awk '/^Rss:/ {r=$2} /^Pss:/ {p=$2} /^Anonymous:/ {a=$2} END {print r+0, p+0, a+0}' \
      /proc/$p/smaps_rollup 2>/dev/null || echo "0 0 0")
    set -- $figures
    sum[rss]=$((${sum[rss]:-0} + $1)) sum[pss]=$((${sum[pss]:-0} + $2))
    sum[$kind.rss]=$((${sum[$kind.rss]:-0} + $1)) sum[$kind.pss]=$((${sum[$kind.pss]:-0} + $2))
    sum[$kind.anon]=$((${sum[$kind.anon]:-0} + $3))
  done
  local out="${sum[rss]} ${sum[pss]}"
  for kind in own web net; do out="$out ${sum[$kind.rss]:-0} ${sum[$kind.pss]:-0} ${sum[$kind.anon]:-0}"; done
  echo "$out"
}

# One start of the application: "<ms to first snapshot> <RSS KiB> <PSS KiB>".
run_app() {
  coproc HOST { exec "$host"; }
  local line start at pid
  read -r -t 10 line <&"${HOST[0]}"  # ready
  start=$(now)
  "$app" 2>/dev/null &
  pid=$!
  at=
  while read -r -t 30 line <&"${HOST[0]}"; do
    if [[ $line == title\ *\ Quorvi\ VPN\ ·\ * ]]; then at=$(echo "$line" | cut -d' ' -f2); break; fi
  done
  [ -n "$at" ] || { echo "the application applied no snapshot" >&2; exit 1; }
  sleep 2
  echo "$(( (at - start) / 1000000 )) $(memory $pid)"
  gdbus call --session --dest com.quorvi.vpn --object-path /com/quorvi/vpn \
    --method org.freedesktop.Application.ActivateAction quit '[]' '{}' >/dev/null
  wait $pid
  kill "$HOST_PID"
  wait "$HOST_PID" 2>/dev/null || true
}

# One start of the blank window: "<ms to page loaded> <RSS KiB> <PSS KiB>".
run_blank() {
  local start line pid figures
  start=$(now)
  coproc BLANK { exec "$blank" 2>/dev/null; }
  pid=$BLANK_PID
  read -r -t 30 line <&"${BLANK[0]}"
  sleep 2
  figures="$(( (${line#loaded } - start) / 1000000 )) $(memory $pid)"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$figures"
}

median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : int((v[NR/2]+v[NR/2+1])/2)}'; }

# One start of each first, so both meet warm file caches.
run_app >/dev/null
run_blank >/dev/null
app_runs=() blank_runs=()
for ((i = 0; i < runs; i++)); do
  app_runs+=("$(run_app)")
  blank_runs+=("$(run_blank)")
done

column() { printf '%s\n' "${@:2}" | awk -v c="$1" '{print $c}' | median; }
a_ms=$(column 1 "${app_runs[@]}") a_rss=$(column 2 "${app_runs[@]}") a_pss=$(column 3 "${app_runs[@]}")
b_ms=$(column 1 "${blank_runs[@]}") b_rss=$(column 2 "${blank_runs[@]}") b_pss=$(column 3 "${blank_runs[@]}")

echo "every run (ms to first snapshot or page load, RSS KiB, PSS KiB, then RSS, PSS, anonymous KiB"
echo "of the window's own process, the web processes and the network process):"
printf '  application %s\n' "${app_runs[@]}"
printf '  blank page  %s\n' "${blank_runs[@]}"
echo "medians of $runs runs each:"
printf '%-36s %12s %12s %8s\n' "" "application" "blank page" "ratio"
printf '%-36s %9d ms %9d ms %8.2f\n' "start to first snapshot / page load" "$a_ms" "$b_ms" "$(echo "$a_ms / $b_ms" | bc -l)"
printf '%-36s %8d MiB %8d MiB %8.2f\n' "resident memory (RSS, with web procs)" $((a_rss / 1024)) $((b_rss / 1024)) "$(echo "$a_rss / $b_rss" | bc -l)"
printf '%-36s %8d MiB %8d MiB %8.2f\n' "proportional memory (PSS)" $((a_pss / 1024)) $((b_pss / 1024)) "$(echo "$a_pss / $b_pss" | bc -l)"
c=4
for kind in "window process" "web processes" "network process"; do
  for figure in RSS PSS anonymous; do
    a=$(column $c "${app_runs[@]}") b=$(column $c "${blank_runs[@]}")
    printf '%-36s %8d MiB %8d MiB\n' "  $kind, $figure" $((a / 1024)) $((b / 1024))
    c=$((c + 1))
  done
done
