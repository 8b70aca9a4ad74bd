// The tunnel settings builder: collects what the library's tunnel-builder calls describe (see
// Client.cpp), applies it to the provider as its network settings, and makes the socket pair
// that carries the packets. Runs on the session thread.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <semaphore>

#include "engine/QVOpenVPN.h"

namespace quorvi {
namespace {

constexpr std::int64_t kDefaultMtu = 1500;
constexpr int kSocketBufferSize = 1 << 20;

constexpr const char* kFullTunnelScope = "IPv4 and IPv6 traffic through VPN";
constexpr const char* kIPv4TunnelScope = "IPv4 traffic through VPN";
constexpr const char* kServerRoutesScope = "Only server-defined routes use this VPN";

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

void QVOpenVPN::resetBuilder() {
    v4Addresses_.clear();
    v4Masks_.clear();
    v6Addresses_.clear();
    v6Prefixes_.clear();
    v4Routes_.clear();
    v4Excluded_.clear();
    v6Routes_.clear();
    v6Excluded_.clear();
    dns_.clear();
    domains_.clear();
    full4_ = false;
    full6_ = false;
    mtu_ = kDefaultMtu;
}

PacketTunnelNetworkSettings QVOpenVPN::networkSettings() {
    PacketTunnelNetworkSettings settings;
    settings.tunnelRemoteAddress = remote_;
    settings.mtu = mtu_;
    // A default route needs an address of its family: without one there are no settings of
    // that family to carry it.
    if (!v4Addresses_.empty()) {
        if (full4_) v4Routes_.push_back(IPv4Route::defaultRoute());
        settings.ipv4Settings = IPv4Settings{v4Addresses_, v4Masks_, v4Routes_, v4Excluded_};
    }
    if (!v6Addresses_.empty()) {
        if (full6_) v6Routes_.push_back(IPv6Route::defaultRoute());
        settings.ipv6Settings = IPv6Settings{v6Addresses_, v6Prefixes_, v6Routes_, v6Excluded_};
    }
    if (!dns_.empty()) {
        // One empty match domain sends every query to the tunnel's servers: so in a full tunnel,
        // and in a split one whose server named no domains.
        const bool allDomains = full4_ || full6_ || domains_.empty();
        settings.dnsSettings = DNSSettings{dns_, domains_, allDomains ? std::vector<std::string>{""} : domains_};
    }
    return settings;
}

int QVOpenVPN::establish() {
    auto answer = std::make_shared<SettingsAnswer>();
    // A provider that is gone answers nobody; the wait then runs out like any unanswered one.
    if (const auto provider = provider_.lock()) {
        provider->setTunnelNetworkSettings(networkSettings(), [answer](std::optional<Failure> error) {
            answer->error = std::move(error);
            answer->answered.release();
        });
    }
    if (!answer->answered.try_acquire_for(settingsWait_) || answer->error) return -1;

    int descriptors[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, descriptors) != 0) return -1;
    if (!configurePacketSocket(descriptors[0]) || !configurePacketSocket(descriptors[1])) {
        ::close(descriptors[0]);
        ::close(descriptors[1]);
        return -1;
    }
    const auto mtu = static_cast<std::size_t>(mtu_ > 0 ? mtu_ : kDefaultMtu);
    packetQueue_->runSync([this, descriptor = descriptors[1], mtu] { setUpPacketPath(descriptor, mtu); });
    return descriptors[0];
}

void QVOpenVPN::setUpPacketPath(int descriptor, std::size_t mtu) {
    closePacketsOnQueue();
    peerFD_ = descriptor;
    receiveBatch_ = std::make_unique<ovpn::DatagramBatch>(ovpn::kPacketBatch, mtu + ovpn::kPacketHeaderSize);
    const std::uint64_t generation = ++generation_;
    writer_ = std::make_shared<QVPacketWriter>(descriptor, packetQueue_);
    setAddress(!v4Addresses_.empty() ? v4Addresses_.front() : !v6Addresses_.empty() ? v6Addresses_.front() : "");
    setRouteScope(full4_ && full6_ ? kFullTunnelScope : full4_ ? kIPv4TunnelScope : kServerRoutesScope);
    reader_ = std::make_unique<ReadSource>(*packetQueue_, descriptor,
                                           [weak = weak_from_this(), generation, descriptor] {
                                               const auto self = weak.lock();
                                               return self && self->readSocket(generation, descriptor);
                                           });
    reader_->resume();
    receivePackets(generation, descriptor);
}

}  // namespace quorvi
