#!/usr/bin/env bash
# Throughput and CPU cost of the tunnel: iperf3 TCP for 10 s through our tunnel host and through
# Debian's `openvpn` client, against the same OpenVPN 2.6 server, in network namespaces of this
# run's own (removed on exit). Also the host's resident memory while connected and idle.
# Run as root after building the default preset:   tests/bench/tunnel-throughput.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
host="$root/build/default/tunnel/quorvi-vpn-tunneld"
pki="$root/tests/fixtures/pki"
[ "$(id -u)" = 0 ] || { echo "needs root (network namespaces)" >&2; exit 1; }
[ -x "$host" ] || { echo "build first: $host is missing" >&2; exit 1; }

run=qvb$$
server=${run}s client=${run}c
work=$(mktemp -d)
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
keepalive 10 60
disable-dco
verb 1
CONF
profile="$work/client.ovpn"
{
  printf 'client\ndev tun\nproto udp\nremote 10.231.0.1 1194\nnobind\nremote-cert-tls server\n'
  printf '<ca>\n'; cat "$pki/ca-chain.crt"; printf '</ca>\n<cert>\n'; cat "$pki/client.crt"
  printf '</cert>\n<key>\n'; cat "$pki/client.key"; printf '</key>\n'
} >"$profile"

ip netns exec "$server" openvpn --config "$work/server.conf" --writepid "$work/server.pid" >"$work/server.log" 2>&1 &
for _ in $(seq 100); do grep -q "Initialization Sequence Completed" "$work/server.log" && break; sleep 0.1; done
ip netns exec "$server" iperf3 -s -B 10.8.0.1 -D --logfile "$work/iperf-server.log"
sleep 0.5

# CPU seconds (user + system) of a process so far.
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$1/stat"; }

# measure NAME PID: iperf3 through the running tunnel, with the client process's CPU.
measure() {
  local name=$1 pid=$2 before after json bits bytes
  before=$(cpu_seconds "$pid")
  json=$(ip netns exec "$client" iperf3 -c 10.8.0.1 -t 10 -J)
  after=$(cpu_seconds "$pid")
  bits=$(echo "$json" | python3 -c 'import json,sys; print(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"])')
  bytes=$(echo "$json" | python3 -c 'import json,sys; print(json.load(sys.stdin)["end"]["sum_received"]["bytes"])')
  python3 - "$name" "$bits" "$bytes" "$before" "$after" <<'PY'
import sys
name, bits, nbytes, before, after = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
cpu = after - before
print(f"{name:10s} {bits / 1e6:9.1f} Mbit/s   {cpu:6.2f} CPU s   {cpu / (nbytes / 2**30):6.2f} CPU s/GiB")
PY
}

wait_for() { for _ in $(seq 200); do grep -q "$1" "$2" && return 0; sleep 0.1; done; echo "timed out waiting for $1 in $2" >&2; cat "$2" >&2; return 1; }

ip netns exec "$client" "$host" --connect "$profile" --state "$work/state.json" --dns none >"$work/ours.log" 2>&1 &
ours=$!
wait_for CONNECTED "$work/ours.log"
sleep 2
rss=$(awk '/VmRSS/ { print $2 }' "/proc/$ours/status")
echo "quorvi-vpn-tunneld resident memory, connected and idle: $((rss / 1024)) MiB ($rss KiB)"
if [ -n "${PERF_OURS:-}" ]; then perf record -g -o "$PERF_OURS" -p "$ours" -- sleep 8 & fi
measure "ours" "$ours"
kill -TERM "$ours"; wait "$ours" || true

ip netns exec "$client" openvpn --config "$profile" --disable-dco --verb 1 >"$work/theirs.log" 2>&1 &
sleep 0.2
theirs=$(ip netns pids "$client" | head -n 1)
wait_for "Initialization Sequence Completed" "$work/theirs.log"
measure "openvpn" "$theirs"
