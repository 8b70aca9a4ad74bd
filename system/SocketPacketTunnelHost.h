// The application's side of the packet-tunnel host: talks to `quorvi-vpn-tunneld` over its local
// socket with the messages of TunnelHostProtocol.h.
//
// One background thread of its own owns the socket (poll on it and on a wake pipe): it connects,
// subscribes to the host's status notifications, writes requests, reads replies and, when the
// host goes away, reads the tunnel as disconnected and connects again in the background.
// The host shows a tunnel only to the user who started it: while another user's tunnel runs it
// refuses the subscription (the tunnel then reads as disconnected here), so a refused
// subscription is asked again every second; and a tunnel this user starts right after another
// user's owned the host is not notified until the start has made this user its owner, so an
// accepted start reads as connecting at once (the host answers it once the tunnel is) and
// subscribes again, which the host answers with the tunnel's status.
// status() and connectedDate() read the cache that the notifications feed, under a lock, so the
// main thread never waits on the socket; start() waits for the host's answer, which it gives at
// once, for a few seconds at most. Reply handlers are called on the background thread; a request
// still waiting when the connection closes is answered with none.
#pragma once

#include <filesystem>
#include <memory>
#include <thread>

#include "system/PacketTunnelHost.h"

namespace quorvi {

// The text of a request that no host answers; "{path}" stands for the socket's path.
inline constexpr const char* kNoTunnelHostText =
    "The Quorvi VPN tunnel service is not running (nothing answers at {path}). Install it with "
    "scripts/install-service.";

// The tunnel service's failure for a host that does not answer at `socketPath`.
Failure noTunnelHostFailure(const std::filesystem::path& socketPath);

class SocketPacketTunnelHost final : public PacketTunnelHost {
public:
    explicit SocketPacketTunnelHost(std::filesystem::path socketPath);
    ~SocketPacketTunnelHost() override;
    SocketPacketTunnelHost(const SocketPacketTunnelHost&) = delete;
    SocketPacketTunnelHost& operator=(const SocketPacketTunnelHost&) = delete;

    // The host's socket: QUORVI_TUNNEL_SOCKET when set, else the installed service's.
    static std::filesystem::path configuredSocketPath();

    Result<void> start(const TunnelProtocol& protocol, const nlohmann::json& options) override;
    void stop() override;
    TunnelStatus status() const override;
    std::optional<std::chrono::system_clock::time_point> connectedDate() const override;
    Result<void> sendProviderMessage(const std::string& message, TunnelConnection::ResponseHandler onResponse) override;
    void fetchLastDisconnectError(std::function<void(std::optional<Failure>)> onDone) override;
    void whenStatusKnown(std::function<void()> onKnown) override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace quorvi
