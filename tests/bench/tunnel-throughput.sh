#!/usr/bin/env bash
# Throughput and CPU cost of the tunnel, side by side with Debian's `openvpn` client against the
# same OpenVPN 2.6 server (UDP, tls-crypt, AES-256-GCM, no data-channel offload), in network
# namespaces of this run's own (removed on exit). iperf3 TCP for 10 s each way, in paired runs
# (ours, then theirs, each connected afresh), then one run of 4 parallel streams each way. CPU is
# user plus system time of the whole client process (every thread), per GiB that iperf3 received.
# Also the host's resident memory while connected and idle.
#
# Run as root after building the default preset:   tests/bench/tunnel-throughput.sh [RUNS]
#   RUNS          paired runs (default 3); the summary gives their medians
#   PERF_STAT=1   also `perf stat -e task-clock` of each client during one 10 s upload
#   PERF_OURS=F   also `perf record -g` of our host during its first upload, into file F
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
host="$root/build/default/tunnel/quorvi-vpn-tunneld"
pki="$root/tests/fixtures/pki"
runs=${1:-3}
seconds=10
[ "$(id -u)" = 0 ] || { echo "needs root (network namespaces)" >&2; exit 1; }
[ -x "$host" ] || { echo "build first: $host is missing" >&2; exit 1; }

run=qvb$$
server=${run}s client=${run}c
work=$(mktemp -d)
client_pid=
cleanup() {
  for ns in "$client" "$server"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$server"
ip netns add "$client"
ip -n "$server" link add "$server" type veth peer name "$client" netns "$client"
ip -n "$server" link set lo up
ip -n "$client" link set lo up
ip -n "$server" address add 10.231.0.1/24 dev "$server"
ip -n "$client" address add 10.231.0.2/24 dev "$client"
ip -n "$server" link set "$server" up
ip -n "$client" link set "$client" up

# A tls-crypt key of this run's own, shared by the server and both clients.
openvpn --genkey tls-crypt "$work/tls-crypt.key" >/dev/null
cat >"$work/server.conf" <<CONF
mode server
tls-server
dev tun
proto udp
local 10.231.0.1
port 1194
topology subnet
server 10.8.0.0 255.255.255.0
ca $pki/ca-chain.crt
cert $pki/server.crt
key $pki/server.key
dh none
tls-crypt $work/tls-crypt.key
data-ciphers AES-256-GCM
keepalive 10 60
disable-dco
verb 1
CONF
profile="$work/client.ovpn"
{
  printf 'client\ndev tun\nproto udp\nremote 10.231.0.1 1194\nnobind\nremote-cert-tls server\n'
  printf 'data-ciphers AES-256-GCM\n'
  printf '<ca>\n'; cat "$pki/ca-chain.crt"; printf '</ca>\n<cert>\n'; cat "$pki/client.crt"
  printf '</cert>\n<key>\n'; cat "$pki/client.key"; printf '</key>\n'
  printf '<tls-crypt>\n'; cat "$work/tls-crypt.key"; printf '</tls-crypt>\n'
} >"$profile"

wait_for() {
  for _ in $(seq 200); do grep -q "$1" "$2" && return 0; sleep 0.1; done
  echo "timed out waiting for $1 in $2" >&2; cat "$2" >&2; return 1
}

ip netns exec "$server" openvpn --config "$work/server.conf" --writepid "$work/server.pid" >"$work/server.log" 2>&1 &
wait_for "Initialization Sequence Completed" "$work/server.log"
ip netns exec "$server" iperf3 -s -B 10.8.0.1 -D --logfile "$work/iperf-server.log"
sleep 0.5

# CPU seconds (user + system, all threads) of a process so far.
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$1/stat"; }

# start CLIENT: connects `ours` or `openvpn` and sets client_pid.
start() {
  if [ "$1" = ours ]; then
    ip netns exec "$client" "$host" --connect "$profile" --state "$work/state.json" --dns none >"$work/ours.log" 2>&1 &
    client_pid=$!
    wait_for CONNECTED "$work/ours.log"
  else
    ip netns exec "$client" openvpn --config "$profile" --disable-dco --verb 1 >"$work/theirs.log" 2>&1 &
    client_pid=$!
    wait_for "Initialization Sequence Completed" "$work/theirs.log"
  fi
  sleep 1
}

stop() {
  kill -TERM "$client_pid"
  wait "$client_pid" 2>/dev/null || true
}

# measure CLIENT DIRECTION STREAMS: one iperf3 run through the running tunnel; appends a row to
# the results and prints it.
measure() {
  local name=$1 direction=$2 streams=$3 before after json reverse=
  [ "$direction" = download ] && reverse=-R
  before=$(cpu_seconds "$client_pid")
  json=$(ip netns exec "$client" iperf3 -c 10.8.0.1 -t "$seconds" -P "$streams" $reverse -J)
  after=$(cpu_seconds "$client_pid")
  echo "$json" | python3 -c '
import json, sys
name, direction, streams, before, after = sys.argv[1:6]
end = json.load(sys.stdin)["end"]["sum_received"]
cpu = float(after) - float(before)
gib, mbits = end["bytes"] / 2**30, end["bits_per_second"] / 1e6
print(f"{name}\t{direction}\t{streams}\t{mbits:.1f}\t{cpu:.2f}\t{cpu / gib:.2f}")
' "$name" "$direction" "$streams" "$before" "$after" | tee -a "$work/results.tsv"
}

printf 'client\tdirection\tstreams\tMbit/s\tCPU s\tCPU s/GiB\n'
for i in $(seq "$runs"); do
  for name in ours openvpn; do
    start "$name"
    if [ "$name" = ours ] && [ "$i" = 1 ]; then
      rss=$(awk '/VmRSS/ { print $2 }' "/proc/$client_pid/status")
      echo "quorvi-vpn-tunneld resident memory, connected and idle: $((rss / 1024)) MiB ($rss KiB)" >&2
      if [ -n "${PERF_OURS:-}" ]; then perf record -g -o "$PERF_OURS" -p "$client_pid" -- sleep $((seconds - 2)) & fi
    fi
    measure "$name" upload 1
    measure "$name" download 1
    stop
  done
done
for name in ours openvpn; do
  start "$name"
  measure "$name" upload 4
  measure "$name" download 4
  stop
done
if [ -n "${PERF_STAT:-}" ]; then
  for name in ours openvpn; do
    start "$name"
    echo "perf stat of $name during a ${seconds} s upload:" >&2
    perf stat -e task-clock -p "$client_pid" -o "$work/perf.txt" -- sleep "$seconds" &
    perf_pid=$!
    ip netns exec "$client" iperf3 -c 10.8.0.1 -t "$seconds" >/dev/null
    wait "$perf_pid" || true
    grep -E 'task-clock|elapsed' "$work/perf.txt" >&2
    stop
  done
fi

python3 - "$work/results.tsv" <<'PY'
import statistics, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
def figure(name, direction, streams):
    picked = [r for r in rows if r[0] == name and r[1] == direction and r[2] == streams]
    return statistics.median(float(r[3]) for r in picked), statistics.median(float(r[5]) for r in picked), len(picked)
print("\nmedians                     ours                      openvpn                 ours/openvpn")
for streams in ("1", "4"):
    for direction in ("upload", "download"):
        ours, theirs = figure("ours", direction, streams), figure("openvpn", direction, streams)
        print(f"{direction:8s} x{streams} ({ours[2]} runs)  {ours[0]:8.1f} Mbit/s {ours[1]:5.2f} s/GiB"
              f"   {theirs[0]:8.1f} Mbit/s {theirs[1]:5.2f} s/GiB"
              f"   throughput {ours[0] / theirs[0]:.2f}x  CPU/GiB {ours[1] / theirs[1]:.2f}x")
PY
