// The engine's side of the library's tunnel: the establish call applies the described tunnel to
// the provider as its network settings, makes the socket pair that carries the packets and opens
// the packet path on the engine's end; the teardown closes the path; the transport's sockets are
// kept out of the tunnel by the provider. Runs on the session thread.
#include <fcntl.h>
#include <sys/socket.h>

#include <semaphore>

#include "engine/QVOpenVPN.h"
#include "system/UniqueFd.h"

namespace quorvi {
namespace {

constexpr int kSocketBufferSize = 1 << 20;

// The provider's answer, shared with its completion, which may come after `establish` stopped
// waiting for it.
struct SettingsAnswer {
    std::binary_semaphore answered{0};
    std::optional<Failure> error;
};

bool configurePacketSocket(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    const int size = kSocketBufferSize;
    return ::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0 &&
           ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0;
}

}  // namespace

int QVOpenVPN::establish(const TunnelSettingsBuilder& tunnel, std::shared_ptr<asio::io_context> loop) {
    auto answer = std::make_shared<SettingsAnswer>();
    // A provider that is gone answers nobody; the wait then runs out like any unanswered one.
    if (const auto provider = provider_.lock()) {
        provider->setTunnelNetworkSettings(tunnel.networkSettings(), [answer](std::optional<Failure> error) {
            answer->error = std::move(error);
            answer->answered.release();
        });
    }
    if (!answer->answered.try_acquire_for(settingsWait_) || answer->error) return -1;

    int descriptors[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, descriptors) != 0) return -1;
    UniqueFd library(descriptors[0]);
    UniqueFd engine(descriptors[1]);
    if (!configurePacketSocket(library.get()) || !configurePacketSocket(engine.get())) return -1;
    setAddress(tunnel.tunnelAddress());
    setRouteScope(tunnel.routeScope());
    const auto mtu = static_cast<std::size_t>(tunnel.mtu() > 0 ? tunnel.mtu() : kDefaultTunnelMtu);
    packetPath_->open(engine.release(), mtu, provider_, std::move(loop));
    return library.release();
}

void QVOpenVPN::closePackets() { packetPath_->close(); }

bool QVOpenVPN::protectSocket(int socket) {
    const auto provider = provider_.lock();
    return provider && provider->protectSocket(socket);
}

}  // namespace quorvi
