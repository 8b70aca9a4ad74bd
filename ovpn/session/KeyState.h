// One key id of a session: its reliable control channel in both directions, its TLS session,
// the key exchange and, once that is done, its data channel key. The initial key id 0 comes from
// the hard reset, later ones from soft resets (renegotiation). Owned by the connection's event
// loop thread, inside `Channel`.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "ovpn/data/DataChannel.h"
#include "ovpn/negotiation/KeyMethod.h"
#include "ovpn/tls/TlsSession.h"
#include "ovpn/wire/Reliable.h"

namespace ovpn::session {

struct KeyState {
    enum class Phase {
        reset,        // our reset is out; waiting for the server's
        handshake,    // TLS running
        keyExchange,  // our key message is out; waiting for the server's
        ready,        // keys derived (or waiting for the options that decide how, for key id 0)
    };

    KeyState(std::uint8_t id, std::shared_ptr<tls::TlsContext> context, wire::RetransmitTimeouts retransmit,
             std::chrono::steady_clock::time_point now)
        : keyId(id), sender(retransmit), tls(std::move(context)), keySource(negotiation::ClientKeySource::generate()),
          created(now) {}

    std::uint8_t keyId;
    Phase phase = Phase::reset;
    wire::ReliableSender sender;
    wire::ReliableReceiver receiver;
    tls::TlsSession tls;
    negotiation::ClientKeySource keySource;
    std::optional<negotiation::ServerKeySource> serverKeySource;
    std::optional<data::DataChannelKey> data;
    // TLS output waiting for room in the reliable window, already cut to packet size.
    std::deque<std::vector<std::uint8_t>> waiting;
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point keyMessageSent{};
    std::chrono::steady_clock::time_point established{};  // when the data key was installed
    std::optional<std::chrono::steady_clock::time_point> retireAt;
    bool signedInWithToken = false;  // the server's token went in place of the password
    std::optional<std::uint32_t> lastDelivered;  // the server's latest message in order
    // The server sent or acknowledged more than the resets on this key: it keeps a state for
    // it. Until then our acks are repeated, since the 2.6 server keeps none for a session
    // until it has the ack of its reset, and never repeats that reset.
    bool serverAnswered = false;
    std::optional<std::chrono::steady_clock::time_point> ackRepeatAt;
};

}  // namespace ovpn::session
