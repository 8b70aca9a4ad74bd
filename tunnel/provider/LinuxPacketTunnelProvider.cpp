#include "tunnel/provider/LinuxPacketTunnelProvider.h"

#include <glib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "tunnel/provider/KernelSetting.h"
#include "tunnel/provider/TrustedPath.h"

namespace quorvi::tunnel {
namespace {

// Beside the settings' own failure codes of TunnelPlan.cpp (1, 2 and 5).
constexpr std::int64_t kUndoneCode = 3;
constexpr std::int64_t kBadMtuCode = 4;
constexpr std::int64_t kNoFreeTableCode = 6;

// The number of our routing table and of the mark on the transport's socket: one number for both,
// as wg-quick does. Its bits stay clear of those that other programs give a meaning in their
// marks (Kubernetes 0xc000, Cilium 0x0f00, Tailscale 0xff0000, Calico 0xffff0000), and it is far
// from the table numbers people pick by hand (1 to 255). When a rule or route of someone else uses
// it already, the next number serves, up to kTableChoices of them.
constexpr std::uint32_t kFirstTable = 0x1071;
constexpr std::uint32_t kTableChoices = 16;

Failure undoneFailure() {
    return Failure{kTunnelSettingsDomain, kUndoneCode, "The tunnel has been taken down; its settings cannot change."};
}

Result<PolicyRouting> freeRouting(RtNetlink& netlink) {
    for (std::uint32_t number = kFirstTable; number < kFirstTable + kTableChoices; ++number) {
        auto used = netlink.tableOrMarkInUse(number);
        if (!used) return used.failure();
        if (!*used) return PolicyRouting{number, number};
    }
    return Failure{kTunnelSettingsDomain, kNoFreeTableCode,
                   "Every routing table number the tunnel could use is taken by other rules or routes."};
}

// See KernelSetting.h: without these the server's replies could fail the kernel's reverse-path
// check, whose route to the server leads into the tunnel. Only IPv4 has the settings.
Result<std::vector<KernelSettingChange>> kernelSettingChanges(const TunnelPlan& plan) {
    const bool rulesForIPv4 = std::any_of(plan.rules.begin(), plan.rules.end(),
                                          [](const PolicyRule& rule) { return rule.family == AF_INET; });
    if (!rulesForIPv4) return std::vector<KernelSettingChange>{};
    return reversePathCheckChanges();
}

// The kernel takes MTUs as unsigned 32-bit numbers; 0 leaves the link's own.
Result<std::uint32_t> mtuOf(std::int64_t mtu) {
    if (mtu < 0 || mtu > 65535) return Failure{kTunnelSettingsDomain, kBadMtuCode, "The tunnel's MTU is out of range."};
    return static_cast<std::uint32_t>(mtu);
}

}  // namespace

Result<std::shared_ptr<LinuxPacketTunnelProvider>> LinuxPacketTunnelProvider::create(const ProviderOptions& options) {
    auto netlink = RtNetlink::open();
    if (!netlink) return netlink.failure();
    // Before the device opens: undoing a crashed run's record deletes the link it names, which
    // must never be the one just opened under the same name.
    if (auto recovered = recoverAfterCrash(options.statePath, options.resolvConfPath); !recovered) {
        return recovered.failure();
    }
    if (options.dns == DnsMode::resolvConf) {
        if (auto trusted = checkTrustedFolder(options.resolvConfPath.parent_path()); !trusted) return trusted.failure();
    }
    // After the recovery too: its rules no longer make our own numbers look taken.
    auto routing = freeRouting(*netlink);
    if (!routing) return routing.failure();
    auto device = openTunDevice();
    if (!device) return device.failure();
    auto record = ChangeRecord::begin(options.statePath, device->name, device->interfaceIndex);
    if (!record) return record.failure();
    return std::make_shared<LinuxPacketTunnelProvider>(std::move(*device), std::move(*netlink), std::move(*record),
                                                       *routing, makeDnsConfigurator(options.dns, options.resolvConfPath));
}

LinuxPacketTunnelProvider::LinuxPacketTunnelProvider(TunDevice device, RtNetlink netlink, ChangeRecord record,
                                                     PolicyRouting routing, std::unique_ptr<DnsConfigurator> dns)
    : tunnelName_(device.name), tunnelIndex_(device.interfaceIndex), routing_(routing),
      flow_(std::make_unique<TunPacketFlow>(std::move(device.descriptor), device.segmentationOffload)), netlink_(std::move(netlink)),
      record_(std::move(record)), dns_(std::move(dns)) {}

LinuxPacketTunnelProvider::~LinuxPacketTunnelProvider() { [[maybe_unused]] auto undone = undo(); }

void LinuxPacketTunnelProvider::setTunnelNetworkSettings(PacketTunnelNetworkSettings settings,
                                                         SettingsCompletion completion) {
    Result<void> done = [&]() -> Result<void> {
        std::lock_guard lock(mutex_);
        return apply(settings);
    }();
    // The engine answers the session with a bare "could not be set up"; the reason goes to the
    // host's log, where whoever runs it looks (names of routes and addresses, never a secret).
    if (!done) g_warning("The tunnel's network settings could not be applied: %s", done.failure().description.c_str());
    if (completion) completion(done ? std::nullopt : std::optional<Failure>(done.failure()));
}

bool LinuxPacketTunnelProvider::protectSocket(int socket) {
    // The mark is what keeps the transport out of our table; a socket without it is refused
    // rather than let into the tunnel it carries.
    const std::uint32_t mark = routing_.mark;
    return ::setsockopt(socket, SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 0;
}

Result<void> LinuxPacketTunnelProvider::apply(const PacketTunnelNetworkSettings& settings) {
    if (!record_) return undoneFailure();
    // What an earlier call set goes first, so that nothing of the earlier settings stays.
    if (auto reverted = record_->revertSettings(); !reverted) return reverted;
    auto mtu = mtuOf(settings.mtu);
    if (!mtu) return mtu.failure();
    auto plan = planTunnel(settings, tunnelIndex_, routing_);
    if (!plan) return plan.failure();
    // Everything this apply changes is recorded in one write before the first change. A route or
    // rule that an equal one kept out stays recorded: its removal asks for the host's own only.
    for (const Route& route : plan->routes) record_->noteRoute(route);
    for (const PolicyRule& rule : plan->rules) record_->noteRule(rule);
    auto settingChanges = kernelSettingChanges(*plan);
    if (!settingChanges) return settingChanges.failure();
    for (const KernelSettingChange& change : *settingChanges) record_->noteKernelSetting(change.setting, change.original);
    const bool appliesDns = dns_ && settings.dnsSettings;
    if (appliesDns) {
        if (auto noted = dns_->noteChanges(*settings.dnsSettings, tunnelIndex_, *record_); !noted) return noted;
    }
    if (auto written = record_->writeAhead(); !written) return written;

    if (auto up = netlink_.setLinkUp(tunnelIndex_, *mtu); !up) return up;
    flow_->setMtu(*mtu);
    for (const AddressAssignment& address : addresses_) {
        if (auto deleted = netlink_.deleteAddress(tunnelIndex_, address); !deleted) return deleted;
    }
    addresses_.clear();
    for (const AddressAssignment& address : plan->addresses) {
        if (auto added = netlink_.addAddress(tunnelIndex_, address); !added) return added;
        addresses_.push_back(address);
    }
    for (const Route& route : plan->routes) {
        if (auto added = netlink_.addRoute(route); !added) return added.failure();
    }
    for (const KernelSettingChange& change : *settingChanges) {
        if (auto written = writeKernelSetting(change.setting, change.value); !written) return written;
    }
    // The rules last: until they are in, nothing consults the table being filled.
    for (const PolicyRule& rule : plan->rules) {
        if (auto added = netlink_.addRule(rule); !added) return added.failure();
    }
    if (appliesDns) return dns_->apply(*settings.dnsSettings, tunnelIndex_, plan->redirectsAll);
    return {};
}

Result<void> LinuxPacketTunnelProvider::undo() {
    std::lock_guard lock(mutex_);
    if (!record_) return {};
    // The device goes with its descriptor, and the routes through it with the device.
    flow_->close();
    auto done = record_->undo();
    record_.reset();
    return done;
}

}  // namespace quorvi::tunnel
