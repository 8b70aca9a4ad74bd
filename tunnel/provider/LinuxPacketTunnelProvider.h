// The packet-tunnel provider of the Linux tunnel host. It owns the TUN device (the packet flow
// reads and writes its descriptor, see TunPacketFlow), applies the tunnel's network settings
// through rtnetlink (link up, MTU, addresses, and the routes and policy rules of TunnelPlan: the
// tunnel's routes in a table of our own that only packets without our mark consult, and the
// kernel settings those rules need), marks the sockets of the tunnel's own transport so that they
// stay outside the tunnel, applies the DNS settings through the configurator the host chose, and
// records the changes of each apply in the state file, in one write, before making them
// (ChangeRecord). Settings applied again replace the previous ones. undo() reverts everything;
// the host calls it on stop and when a session ends by itself.
// Threads: every member may be called from any thread; a lock serialises them, and the settings
// completion is called on the calling thread before setTunnelNetworkSettings returns. The flow's
// read completions run on its reader thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "system/PacketTunnelProvider.h"
#include "tunnel/provider/ChangeRecord.h"
#include "tunnel/provider/DnsConfigurator.h"
#include "tunnel/provider/RtNetlink.h"
#include "tunnel/provider/TunPacketFlow.h"

namespace quorvi::tunnel {

struct ProviderOptions {
    std::filesystem::path statePath;
    DnsMode dns = DnsMode::resolvConf;
    std::filesystem::path resolvConfPath = "/etc/resolv.conf";
};

class LinuxPacketTunnelProvider final : public PacketTunnelProvider {
public:
    // Opens the TUN device in the calling thread's network namespace and starts the record
    // (undoing first what a crashed run left at the same state path).
    static Result<std::shared_ptr<LinuxPacketTunnelProvider>> create(const ProviderOptions& options);
    ~LinuxPacketTunnelProvider() override;

    void setTunnelNetworkSettings(PacketTunnelNetworkSettings settings, SettingsCompletion completion) override;
    PacketFlow& packetFlow() override { return *flow_; }
    bool protectSocket(int socket) override;

    const std::string& tunnelName() const { return tunnelName_; }
    const PolicyRouting& routing() const { return routing_; }
    // Closes the TUN device and reverts every recorded change; later calls do nothing.
    Result<void> undo();

    LinuxPacketTunnelProvider(TunDevice device, RtNetlink netlink, ChangeRecord record, PolicyRouting routing,
                              std::unique_ptr<DnsConfigurator> dns);

private:
    Result<void> apply(const PacketTunnelNetworkSettings& settings);

    std::mutex mutex_;
    std::string tunnelName_;
    int tunnelIndex_;
    const PolicyRouting routing_;  // fixed at creation: protectSocket reads it without the lock
    std::unique_ptr<TunPacketFlow> flow_;
    RtNetlink netlink_;
    std::optional<ChangeRecord> record_;  // none once undone
    std::unique_ptr<DnsConfigurator> dns_;
    // The link's addresses go with it, so only settings applied again need them: in memory.
    std::vector<AddressAssignment> addresses_;
};

}  // namespace quorvi::tunnel
