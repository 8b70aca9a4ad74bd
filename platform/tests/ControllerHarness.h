// The connection controller over the system doubles, on a plain main queue whose clock moves only
// when a test moves it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/connection/VPNController.h"
#include "system/BundleInformationDouble.h"
#include "system/KeychainDouble.h"
#include "system/PlainMainQueue.h"
#include "system/SystemExtensionsDouble.h"
#include "system/TunnelServiceDouble.h"

namespace quorvi {

inline VPNProfile testProfile(const std::string& id, const std::string& host) {
    VPNProfile profile;
    profile.id = id;
    profile.name = "Office";
    profile.host = host;
    profile.port = "1194";
    profile.protocol = "udp";
    return profile;
}

inline TunnelProtocol ourProtocol(const std::string& profileId, const std::string& provider = kDefaultProviderID) {
    TunnelProtocol protocol;
    protocol.providerBundleIdentifier = provider;
    protocol.serverAddress = "vpn.example.com";
    protocol.providerConfiguration = nlohmann::json{{"profileId", profileId}};
    return protocol;
}

class ControllerTest : public ::testing::Test {
protected:
    static constexpr const char* kProfileText = "client\nremote a.example.com 1194\n";

    PlainMainQueue queue;
    TunnelServiceDouble tunnels{queue};
    SystemExtensionsDouble extensions{queue};
    BundleInformationDouble bundle;
    KeychainDouble keychain;
    Vault vault{keychain};
    const VPNProfile profileA = testProfile("AAAAAAAA-0000-4000-8000-00000000000A", "a.example.com");
    const VPNProfile profileB = testProfile("BBBBBBBB-0000-4000-8000-00000000000B", "b.example.com");

    // Made on first use, so that a test can set the information keys first.
    VPNController& vpn() {
        if (!controller_) controller_ = std::make_unique<VPNController>(queue, tunnels, extensions, bundle, vault);
        return *controller_;
    }

    // Starts `task` on the queue; its result appears once the queue has run far enough.
    template <typename T>
    std::shared_ptr<std::optional<T>> launch(Task<T> task) {
        auto result = std::make_shared<std::optional<T>>();
        auto body = [](Task<T> inner, std::shared_ptr<std::optional<T>> out) -> Task<void> {
            out->emplace(co_await std::move(inner));
        };
        spawn(queue, body(std::move(task), result));
        return result;
    }

    // Runs `task` and everything it waits for to the end, moving the clock as far as needed.
    template <typename T>
    T run(Task<T> task) {
        auto result = launch(std::move(task));
        queue.drain();
        EXPECT_TRUE(result->has_value()) << "the task is still waiting";
        return std::move(result->value());
    }

    nlohmann::json refresh() { return run(vpn().status()); }

    Result<void> connect(const VPNProfile& profile, VPNController::ConnectCredentials credentials = {},
                         bool switchConnection = false) {
        return vpn().connect(profile, kProfileText, std::move(credentials), true, switchConnection);
    }

    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        for (const auto& entry : vpn().logs()) lines.push_back(entry.level + ": " + entry.message);
        return lines;
    }

    // The saved configuration of this application's extension, carrying `profileId`.
    TunnelConnectionDouble& savedTunnel(const std::string& profileId, TunnelStatus status) {
        auto configuration = tunnels.addSaved(ourProtocol(profileId));
        configuration->connectionDouble().setStatus(status);
        return configuration->connectionDouble();
    }

private:
    std::unique_ptr<VPNController> controller_;
};

}  // namespace quorvi
