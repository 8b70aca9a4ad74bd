// The OpenVPN protocol as the client's session: runs one event loop (Asio) on the connect
// thread that owns every layer's state, tries the profile's remotes in order, runs a `Channel`
// over each transport link, builds the tunnel through the client's tunnel-builder calls, moves
// packets between the tunnel's packet socket and the server, and follows the stop, pause and
// reconnect requests that other threads leave in `SessionControl` (which wakes the loop).
#pragma once

#include "ovpn/ClientAPI.h"

namespace ovpn::session {

class ProtocolSession final : public ClientAPI::Session {
public:
    ClientAPI::Status run(ClientAPI::OpenVPNClient& client, SessionControl& control, const ClientAPI::Config& config,
                          const ClientAPI::ProvideCreds& creds) override;
};

}  // namespace ovpn::session
