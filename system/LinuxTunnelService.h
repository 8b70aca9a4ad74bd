// The tunnel service on Linux. Saved configurations live in "tunnel-configurations.json" in the
// settings folder, a private file (0600) written atomically; only the configuration's own
// properties go there, never start options (they carry the profile text and credentials).
// Starts, stops, status and provider messages go to the packet-tunnel host (on the application's
// main thread; the host's handlers may come on any thread). Linux runs one tunnel at a time, so
// every configuration's connection is the host's one tunnel. The configurations are answered
// only once the host has told its status (or is found not to answer, or lets the first look-up
// wait longer than a bounded time), so that an application just started never reads a tunnel
// that runs as disconnected.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "system/MainQueue.h"
#include "system/PacketTunnelHost.h"
#include "system/TunnelService.h"

namespace quorvi {

inline constexpr const char* kTunnelConfigurationsFileName = "tunnel-configurations.json";
// The longest a look-up waits for the host's first status: it answers at once, so only a host
// that hangs reaches this.
inline constexpr std::chrono::seconds kFirstStatusWait{2};

class LinuxTunnelService final : public TunnelService {
public:
    LinuxTunnelService(MainQueue& queue, std::filesystem::path settingsFolder, PacketTunnelHost& host);

    void loadAllFromPreferences(std::function<void(Result<TunnelConfigurations>)> onDone) override;
    std::shared_ptr<TunnelConfiguration> makeConfiguration() override;

    struct Store;

private:
    std::shared_ptr<Store> store_;
};

}  // namespace quorvi
