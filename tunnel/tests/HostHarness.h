// A tunnel host over scripted sessions and the provider double, its main queue run by the test
// thread, with a record of the statuses and events it reported, of the provider's undos and of
// its log lines with the virtual time each was written at.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tests/EngineHarness.h"
#include "ovpn/ScriptedSession.h"
#include "system/PacketTunnelProviderDouble.h"
#include "system/PlainMainQueue.h"
#include "system/TunnelHostProtocol.h"
#include "tunnel/TunnelHost.h"

namespace quorvi::tunnel::testing {

using quorvi::testing::profileText;
using quorvi::testing::Signal;

// The start request's options: the shared profile text, fixed credentials, and whether the host
// may reconnect on its own.
inline nlohmann::json startOptions(bool reconnect = true) {
    return {{"config", profileText()},
            {"credentials", {{"username", "alice"}, {"password", "p4ss-secret"}}},
            {"reconnect", reconnect}};
}

inline ovpn::ScriptStep establishAddress(std::string address) {
    return ovpn::script::establish([address](ovpn::TunBuilderBase& builder) {
        builder.tun_builder_add_address(address, 24, "10.8.0.1", false, false);
    });
}

class HostHarness {
public:
    HostHarness() {
        host.setStatusObserver([this](const tunnelhost::StatusReport& report) { reports.push_back(report); });
        host.setEventObserver([this](const std::string& name) { events.push_back(name); });
    }

    // A running host is stopped and the main queue pumped until it reports it has stopped, since
    // only the test thread runs that queue.
    ~HostHarness() {
        if (host.running()) {
            host.stop();
            pumpUntil([&] { return !host.running(); });
        }
    }

    bool pumpUntil(const std::function<bool()>& condition, std::chrono::seconds patience = std::chrono::seconds(10)) {
        return quorvi::testing::pumpMainQueueUntil(mainQueue, condition, patience);
    }
    // Only the latest report counts, so a status that was reported and then replaced does not
    // satisfy the wait.
    bool pumpUntilStatus(TunnelStatus status, std::chrono::seconds patience = std::chrono::seconds(10)) {
        return pumpUntil([&] { return !reports.empty() && reports.back().status == status; }, patience);
    }

    struct LogLine {
        std::chrono::milliseconds at;
        std::string text;
        bool operator==(const LogLine&) const = default;
    };

    // The host's own lines, without the engine's events and the library's lines.
    std::vector<LogLine> hostLog() const {
        // The log callback appends under the same lock, so reading without it could race with a
        // line being written.
        std::lock_guard lock(logMutex_);
        std::vector<LogLine> own;
        for (const LogLine& line : log_) {
            // Each rfind at 0 is a starts-with test: "event CONNECTED" and "openvpn: ..." are
            // dropped, any other line is kept.
            if (line.text.rfind("event ", 0) != 0 && line.text.rfind("openvpn: ", 0) != 0) own.push_back(line);
        }
        return own;
    }

    std::vector<TunnelStatus> statuses() const {
        std::vector<TunnelStatus> list;
        for (const auto& report : reports) list.push_back(report.status);
        return list;
    }

    PlainMainQueue mainQueue;
    std::vector<ovpn::ScriptStep> steps;
    ovpn::ClientAPI::Status end;
    std::shared_ptr<PacketTunnelProviderDouble> provider = std::make_shared<PacketTunnelProviderDouble>();
    // When set, the provider factory returns this failure, and neither providersMade nor the
    // shared provider double is touched.
    std::optional<Failure> providerRefusal;
    int providersMade = 0;
    // Counts calls of the undo handed out with each ProvidedTunnel.
    int undos = 0;
    std::vector<tunnelhost::StatusReport> reports;
    std::vector<std::string> events;

private:
    mutable std::mutex logMutex_;
    std::vector<LogLine> log_;

public:
    // Declared after every field its lambdas use, so it is built after them and destroyed before
    // them; each session reads steps and end when it is made, so a test may set them after
    // construction.
    TunnelHost host{mainQueue, [this] { return std::make_unique<ovpn::ScriptedSession>(steps, end); },
                    [this]() -> Result<ProvidedTunnel> {
                        if (providerRefusal) return *providerRefusal;
                        ++providersMade;
                        return ProvidedTunnel{provider, [this] { ++undos; }};
                    },
                    [this](const std::string& line) {
                        std::lock_guard lock(logMutex_);
                        // Each line is stamped with the main queue's elapsed virtual time.
                        log_.push_back({mainQueue.elapsed(), line});
                    }};
};

}  // namespace quorvi::tunnel::testing
