#!/usr/bin/env bash
# A real VPN for tests and the demo: an OpenVPN 2.6 server and the tunnel host, each in a network
# namespace made here and joined by a veth pair made inside them, so that the machine's own
# namespace, routes and DNS are never touched. Needs root. Everything lives in DIR, a folder of
# root's that no other user can write to (the host refuses any other for its state and resolv.conf):
#   DIR/tunnel.sock     the host's socket (QUORVI_TUNNEL_SOCKET of the application)
#   DIR/host-state/     the host's record of what it changed (root only)
#   DIR/Quorvi.ovpn     a profile for that server (certificate; with CREDENTIALS also user name
#                       and password)
#   DIR/namespaces      the two namespaces' names, server first; logs beside them
#
#   vpn-network.sh start DIR [CREDENTIALS]  CREDENTIALS: a file with the one user name and password
#                                           (one line each) the server accepts; with QV_ACCESS_GROUP
#                                           set, that group's members may start tunnels on the host
#   vpn-network.sh ping DIR COUNT           ICMP echoes from the client namespace to the server's
#                                           tunnel address; prints how many were answered
#   vpn-network.sh tun-devices DIR          the TUN devices left in the client namespace
#   vpn-network.sh stop DIR                 ends the server and host, removes the namespaces
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${QV_BUILD_DIR:-$root/build/default}
command=$1 dir=$(realpath "$2")
pki="$root/tests/fixtures/pki"
readonly SERVER_ADDRESS=10.232.0.1 CLIENT_ADDRESS=10.232.0.2 SERVER_TUNNEL_ADDRESS=10.8.0.1

namespaces() {
  cat "$dir/namespaces"
}

stop() {
  [ -f "$dir/namespaces" ] || return 0
  local ns
  # The host is asked to end first (SIGTERM), so that it undoes what it set up.
  for ns in $(namespaces); do ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true; done
  for _ in $(seq 50); do
    [ -z "$(for ns in $(namespaces); do ip netns pids "$ns" 2>/dev/null; done)" ] && break
    sleep 0.1
  done
  for ns in $(namespaces); do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -f "$dir/namespaces"
}

write_server_config() {
  local credentials=$1
  cat <<CONF
mode server
tls-server
dev tun
proto udp
local $SERVER_ADDRESS
port 1194
topology subnet
server 10.8.0.0 255.255.255.0
push "route 192.168.232.0 255.255.255.0"
push "dhcp-option DNS $SERVER_TUNNEL_ADDRESS"
push "dhcp-option DOMAIN demo.quorvi.test"
ca $pki/ca-chain.crt
cert $pki/server.crt
key $pki/server.key
dh none
keepalive 1 10
disable-dco
verb 3
CONF
  if [ -n "$credentials" ]; then
    # The check script compares what the client sent with the file kept beside it.
    cp "$credentials" "$dir/accepted-credentials"
    cat >"$dir/check-credentials" <<'SCRIPT'
#!/bin/sh
[ "$(sed -n 1,2p "$1")" = "$(sed -n 1,2p "$(dirname "$0")/accepted-credentials")" ]
SCRIPT
    chmod 700 "$dir/check-credentials"
    printf 'script-security 2\nauth-user-pass-verify %s via-file\n' "$dir/check-credentials"
  fi
}

write_profile() {
  local credentials=$1
  echo "# The OpenVPN server in network namespace $(namespaces | head -n 1) (vpn-network.sh)"
  printf 'client\ndev tun\nproto udp\nremote %s 1194\nnobind\nremote-cert-tls server\n' "$SERVER_ADDRESS"
  [ -z "$credentials" ] || echo auth-user-pass
  printf '<ca>\n'; cat "$pki/ca-chain.crt"; printf '</ca>\n<cert>\n'; cat "$pki/client.crt"
  printf '</cert>\n<key>\n'; cat "$pki/client.key"; printf '</key>\n'
}

# Waits up to five seconds for a condition.
wait_until() {
  for _ in $(seq 50); do "$@" && return 0; sleep 0.1; done
  return 1
}

start() {
  local credentials=${1:-}
  [ "$(id -u)" = 0 ] || { echo "network namespaces need root" >&2; exit 1; }
  # A start that fails half way leaves nothing behind.
  trap stop EXIT
  local run server client
  run=qv$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
  server=${run}s client=${run}c
  printf '%s\n%s\n' "$server" "$client" >"$dir/namespaces"
  ip netns add "$server"
  ip netns add "$client"
  ip -n "$server" link add "$server" type veth peer name "$client" netns "$client"
  ip -n "$server" link set lo up
  ip -n "$client" link set lo up
  ip -n "$server" address add "$SERVER_ADDRESS/24" dev "$server"
  ip -n "$client" address add "$CLIENT_ADDRESS/24" dev "$client"
  ip -n "$server" link set "$server" up
  ip -n "$client" link set "$client" up

  write_server_config "$credentials" >"$dir/server.conf"
  write_profile "$credentials" >"$dir/Quorvi.ovpn"
  chmod 644 "$dir/Quorvi.ovpn"
  ip netns exec "$server" openvpn --config "$dir/server.conf" >"$dir/server.log" 2>&1 </dev/null &
  local group=()
  [ -z "${QV_ACCESS_GROUP:-}" ] || group=(--group "$QV_ACCESS_GROUP")
  ip netns exec "$client" "$build/tunnel/quorvi-vpn-tunneld" "${group[@]}" \
    --socket "$dir/tunnel.sock" --state "$dir/host-state/state.json" --dns resolv-conf --resolv-conf "$dir/resolv.conf" \
    >"$dir/host.log" 2>&1 </dev/null &
  wait_until test -S "$dir/tunnel.sock" || { echo "the tunnel host did not start: $(cat "$dir/host.log")" >&2; false; }
  wait_until grep -q 'Initialization Sequence Completed' "$dir/server.log" \
    || { echo "the OpenVPN server did not start: $(cat "$dir/server.log")" >&2; false; }
  trap - EXIT
}

ping() {
  local count=$1
  ip netns exec "$(namespaces | tail -n 1)" python3 - "$SERVER_TUNNEL_ADDRESS" "$count" <<'PY'
import socket, struct, sys

def checksum(data):
    total = sum(struct.unpack(f'!{len(data) // 2}H', data))
    total = (total >> 16) + (total & 0xFFFF)
    return ~(total + (total >> 16)) & 0xFFFF

address, count = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
s.settimeout(1)
answered = 0
for sequence in range(count):
    payload = bytes(56)
    header = struct.pack('!BBHHH', 8, 0, 0, 0x5156, sequence)
    s.sendto(struct.pack('!BBHHH', 8, 0, checksum(header + payload), 0x5156, sequence) + payload, (address, 0))
    try:
        while True:
            reply = s.recv(2048)
            icmp = reply[(reply[0] & 0x0F) * 4:]
            if icmp[0] == 0 and struct.unpack('!HH', icmp[4:8]) == (0x5156, sequence):
                answered += 1
                break
    except socket.timeout:
        pass
print(answered)
PY
}

case $command in
  start) start "${3:-}" ;;
  ping) ping "$3" ;;
  tun-devices) ip -n "$(namespaces | tail -n 1)" -o link show type tun | awk -F': ' '{print $2}' ;;
  stop) stop ;;
  *) echo "usage: $0 start|ping|tun-devices|stop DIR ..." >&2; exit 2 ;;
esac
