#!/usr/bin/env python3
"""Writes the seed inputs of the control channel, key exchange and connected session fuzz targets.

They read a run of parts, each behind a two-byte big-endian length. control_channel's parts are
control packets in their cleartext layout; key_exchange's are the plaintext records a server
sends inside TLS; connected_session's input starts with a byte that picks the server's options,
and each of its parts is an action byte and its argument. Run from anywhere; it rewrites
tests/fuzz/corpus/{control_channel,key_exchange,connected_session}.
"""
import pathlib
import ssl
import struct

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT / "tests" / "fuzz" / "corpus"
PKI = ROOT / "tests" / "fixtures" / "pki"

HARD_RESET_SERVER_V2, SOFT_RESET_V1, CONTROL_V1, ACK_V1 = 8, 3, 4, 5
SERVER_SESSION = bytes.fromhex("5e72766572000001")
# The fuzz target puts the client's own session id wherever a packet acks something.
ANY_CLIENT = bytes(8)


def packet(opcode, packet_id=None, acks=(), payload=b"", key_id=0, session=SERVER_SESSION):
    body = bytes([opcode << 3 | key_id]) + session + bytes([len(acks)])
    body += b"".join(struct.pack(">I", ack) for ack in acks)
    if acks:
        body += ANY_CLIENT
    if opcode != ACK_V1:
        body += struct.pack(">I", packet_id)
    return body + payload


def parts(*items):
    return b"".join(struct.pack(">H", len(item)) + item for item in items)


def tls12_server_flight():
    """A TLS 1.2 server's first flight (hello, certificate, key exchange) for another client."""
    server_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server_context.load_cert_chain(PKI / "server.crt", PKI / "server.key")
    server_context.maximum_version = ssl.TLSVersion.TLSv1_2
    client_context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    client_context.check_hostname = False
    client_context.verify_mode = ssl.CERT_NONE
    client_in, client_out, server_in, server_out = (ssl.MemoryBIO() for _ in range(4))
    client = client_context.wrap_bio(client_in, client_out)
    server = server_context.wrap_bio(server_in, server_out, server_side=True)
    try:
        client.do_handshake()
    except ssl.SSLWantReadError:
        pass
    server_in.write(client_out.read())
    try:
        server.do_handshake()
    except ssl.SSLWantReadError:
        pass
    flight = server_out.read()
    assert flight, "the server wrote nothing"
    return flight


def fragments(data, size=1200):
    return [data[i:i + size] for i in range(0, len(data), size)]


def control_channel():
    reset = packet(HARD_RESET_SERVER_V2, 0, acks=[0])
    alert = bytes.fromhex("15030300020228")  # a TLS handshake-failure alert
    flight = [packet(CONTROL_V1, 1 + i, acks=[1] if i == 0 else (), payload=chunk)
              for i, chunk in enumerate(fragments(tls12_server_flight()))]
    return {
        "hard_reset": parts(reset),
        "reset_then_alert": parts(reset, packet(CONTROL_V1, 1, acks=[1], payload=alert)),
        "acks_only": parts(reset, packet(ACK_V1, acks=[0, 1, 2, 7]), packet(ACK_V1, acks=[1])),
        # Out of order, repeated, and beyond the window: the reliable layer sorts it out.
        "reordered": parts(reset, packet(CONTROL_V1, 2, payload=alert[3:]), packet(CONTROL_V1, 2, payload=alert[3:]),
                           packet(CONTROL_V1, 40, payload=alert), packet(CONTROL_V1, 1, payload=alert[:3])),
        "soft_reset_before_connected": parts(reset, packet(SOFT_RESET_V1, 0, key_id=1)),
        "tls12_server_flight": parts(reset, *flight),
    }


def key_exchange():
    key_message = (CORPUS / "key_method" / "server_with_peer_info").read_bytes()
    push = (b"PUSH_REPLY,route-gateway 10.8.0.1,topology subnet,ping 10,ping-restart 120,"
            b"ifconfig 10.8.0.2 255.255.255.0,peer-id 0,cipher AES-256-GCM,protocol-flags cc-exit tls-ekm,"
            b"route 192.168.77.0 255.255.255.0,dhcp-option DNS 10.8.0.53\0")
    return {
        "push_reply": parts(key_message, push),
        "push_continuation": parts(key_message, b"PUSH_REPLY,ifconfig 10.8.0.2 255.255.255.0,push-continuation 2\0",
                                   b"PUSH_REPLY,topology subnet,cipher AES-256-GCM,push-continuation 1\0"),
        "auth_failed": parts(key_message, b"AUTH_FAILED,wrong password\0"),
        "messages": parts(key_message, b"INFO,hello\0AUTH_PENDING,timeout 30\0", b"RESTART,server shutting down\0"),
        "key_message_only": parts(key_message),
    }


DATA, TEXT, SOFT_RESET, HARD_RESET, TIME, TUNNEL, DATAGRAM, STOP, CIPHERTEXT = range(9)
PING = bytes.fromhex("2a187bf3641eb4cb07ed2d0a981fc748")
OCC_EXIT = bytes.fromhex("287f346bd4ef7a812d56b8d3afc5459c") + b"\x06"
IP_PACKET = bytes.fromhex("45000020000000004011000a0a0800010a080002") + b"payload!" + bytes(4)
# The packet as servers 2 (comp-lzo) and 3 (compress) frame it.
LZO_FRAMED = b"\xfa" + IP_PACKET
SWAP_FRAMED = b"\xfb" + IP_PACKET[1:] + IP_PACKET[:1]


def action(kind, argument=b""):
    return bytes([kind]) + argument


def wait(tenths, path_cut=False):
    return action(TIME, bytes([1 if path_cut else 0]) + struct.pack(">H", tenths))


def session(server, *actions):
    return bytes([server]) + parts(*actions)


def connected_session():
    # Servers: 0 AES-256-GCM, tls-ekm, cc-exit, ping 10; 1 AES-128-GCM with the classic key
    # expansion, stub-v2 framing, ping 5; 2 ChaCha20-Poly1305, comp-lzo framing, a new key every
    # 48 packets; 3 AES-256-CBC with SHA256, compress framing, a new key every 90 s.
    return {
        "traffic_and_stop": session(0, action(TUNNEL, IP_PACKET), action(DATA, b"\0" + IP_PACKET), action(DATA, b"\0" + PING),
                                    wait(150), action(TUNNEL, IP_PACKET), action(STOP)),
        "server_renegotiates": session(1, action(DATA, b"\0" + IP_PACKET), action(SOFT_RESET), action(DATA, b"\1" + IP_PACKET),
                                       action(DATA, b"\0" + IP_PACKET), action(TUNNEL, IP_PACKET), wait(20),
                                       action(TUNNEL, IP_PACKET), action(STOP)),
        "client_renegotiates_on_time": session(3, wait(1000), action(TUNNEL, IP_PACKET), action(DATA, b"\0" + SWAP_FRAMED),
                                               wait(700), action(DATA, b"\1" + SWAP_FRAMED), action(STOP)),
        "client_renegotiates_on_packets": session(2, *[action(TUNNEL, IP_PACKET)] * 50, wait(30),
                                                  action(DATA, b"\0" + LZO_FRAMED), action(STOP)),
        "ping_restart": session(0, wait(700, path_cut=True)),
        "renegotiation_in_an_outage": session(2, *[action(TUNNEL, IP_PACKET)] * 48, wait(700, path_cut=True)),
        "server_restarts": session(0, action(HARD_RESET), wait(50), action(TUNNEL, IP_PACKET), action(DATA, b"\0" + IP_PACKET)),
        "control_messages": session(0, action(TEXT, b"INFO,hello\0PUSH_REPLY,auth-token T9\0"), action(TEXT, b"AUTH_PENDING"),
                                    action(TEXT, b"RESTART,server shutting down\0")),
        "server_exit_notice": session(1, action(DATA, b"\0" + OCC_EXIT), action(DATA, b"\x80" + PING), action(STOP)),
        "forged_datagrams": session(0, action(DATAGRAM, b"\x48\x00\x00\x07" + bytes(40)), action(DATAGRAM, b"\x31" + bytes(30)),
                                    action(DATAGRAM, b"\x48"), action(DATAGRAM, b"\x20" + bytes(60))),
        # Control packets under the server's protection; the first session's id ends in 1.
        "forged_control_packets": session(0, action(DATAGRAM, packet(SOFT_RESET_V1, 0)),
                                          action(DATAGRAM, packet(SOFT_RESET_V1, 0, key_id=5)),
                                          action(DATAGRAM, packet(ACK_V1, acks=[0, 1, 2, 30])),
                                          action(DATAGRAM, packet(CONTROL_V1, 9, payload=bytes.fromhex("15030300020228"))),
                                          action(DATAGRAM, packet(CONTROL_V1, 5, payload=b"\x17\x03\x03\x00\x05hello")),
                                          action(DATAGRAM, packet(HARD_RESET_SERVER_V2, 0, session=bytes(8)))),
        "tls_alert": session(0, action(CIPHERTEXT, bytes.fromhex("15030300020228"))),
        "garbage_record_on_a_renegotiated_key": session(1, action(SOFT_RESET), action(CIPHERTEXT, b"\x17\x03\x03\x00\x05hello")),
        "token_refused": session(1, action(SOFT_RESET), action(TEXT, b"AUTH_FAILED,token expired\0")),
        "halt": session(3, action(TEXT, b"HALT,maintenance\0")),
        "server_exit": session(2, action(TEXT, b"INFO,bye\0EXIT\0")),
    }


def main():
    for name, seeds in (("control_channel", control_channel()), ("key_exchange", key_exchange()),
                        ("connected_session", connected_session())):
        folder = CORPUS / name
        folder.mkdir(parents=True, exist_ok=True)
        for old in folder.iterdir():
            old.unlink()
        for seed, data in seeds.items():
            (folder / seed).write_bytes(data)


if __name__ == "__main__":
    main()
