// The test double of a connection: plays a script of steps on the connect thread, the way the
// protocol will drive the client (tunnel-builder calls, events, datagrams written to and read
// from the packet socket the builder returned, waits for the host's stop, pause or reconnect),
// then ends with the status the script gives; a failed one is first reported as a fatal event
// of its name, as a real connection reports it. Steps are plain functions over the context;
// the `script` helpers build the common ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ovpn/ClientAPI.h"

namespace ovpn {

struct ScriptContext {
    ClientAPI::OpenVPNClient& client;
    SessionControl& control;
    const ClientAPI::Config& config;
    const ClientAPI::ProvideCreds& creds;
    int tunnel = -1;  // the packet socket of the last establish step; the session closes it
};

using ScriptStep = std::function<void(ScriptContext&)>;

class ScriptedSession final : public ClientAPI::Session {
public:
    ScriptedSession(std::vector<ScriptStep> steps, ClientAPI::Status end);

    ClientAPI::Status run(ClientAPI::OpenVPNClient& client, SessionControl& control,
                          const ClientAPI::Config& config, const ClientAPI::ProvideCreds& creds) override;

private:
    std::vector<ScriptStep> steps_;
    ClientAPI::Status end_;
};

// One IP packet with its family, as it travels through the tunnel.
struct FramedPacket {
    std::uint32_t family = 0;
    std::vector<std::uint8_t> bytes;
    bool operator==(const FramedPacket&) const = default;
};

namespace script {

ScriptStep event(std::string name, bool error = false, bool fatal = false);
// tun_builder_new, then `describe` on the builder, then establish; keeps the descriptor, closing
// the one an earlier establish returned.
ScriptStep establish(std::function<void(TunBuilderBase&)> describe);
ScriptStep awaitStop();
// Waits for the next pause or reconnect request and hands it to `handle`; nothing after a stop.
ScriptStep awaitRequest(std::function<void(const SessionControl::Request&, ScriptContext&)> handle);
// Writes each packet as one datagram (header and bytes) to the packet socket, waiting while it
// is full, and counts the bytes as received from the server.
ScriptStep send(std::vector<FramedPacket> packets);
// Writes raw datagrams as they are, to try the reader with malformed ones.
ScriptStep sendRaw(std::vector<std::vector<std::uint8_t>> datagrams);
// Reads `count` datagrams from the packet socket into `into` (family from the header, the rest
// as bytes), counting the bytes as sent to the server; gives up after `patience` without one.
ScriptStep receive(std::size_t count, std::shared_ptr<std::vector<FramedPacket>> into,
                   std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace script
}  // namespace ovpn
