// The platform layer behind its request entry, over the system doubles and a settings folder of
// its own, on a plain main queue whose clock moves only when the test moves it. Requests go in
// and answers come out as JSON texts, exactly as the shell sees them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/entry/PlatformEntry.h"
#include "platform/tests/ControllerHarness.h"
#include "platform/tests/ProcessDoubles.h"

namespace quorvi {

class BridgeTest : public ::testing::Test, protected ProcessDoubles {
protected:
    BridgeTest() { bundle.keys["CFBundleShortVersionString"] = "1.2.3"; }

    PlatformEntry entry{services()};

    std::filesystem::path settingsFile() const { return folder / "Quorvi VPN" / "profiles.json"; }

    // Sends `text` to `to` and runs the queue until everything has settled; the one answer it gave.
    std::string askText(const std::string& text, PlatformEntry& to) {
        std::vector<std::string> replies;
        to.request(text, &replies, [](void* context, const char* response) {
            static_cast<std::vector<std::string>*>(context)->push_back(response);
        });
        queue.drain();
        EXPECT_EQ(replies.size(), 1u) << text;
        return replies.empty() ? std::string() : replies.front();
    }
    std::string askText(const std::string& text) { return askText(text, entry); }
    nlohmann::json ask(const std::string& text) { return nlohmann::json::parse(askText(text)); }
    nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
        return ask(nlohmann::json{{"method", method}, {"params", params}}.dump());
    }
    static nlohmann::json error(const std::string& message) { return {{"error", message}}; }
    static nlohmann::json result(const nlohmann::json& value) { return {{"result", value}}; }

    // Imports the typical test profile; its stored record.
    nlohmann::json importProfile(const std::string& name = "Office") {
        panels.chosenFile = std::filesystem::path(QV_SOURCE_DIR) / "tests/fixtures/profiles/typical.ovpn";
        auto review = call("chooseProfile", {{"source", "file"}});
        auto stored = call("commitImport", {{"token", review["result"]["token"]}, {"name", name}});
        EXPECT_TRUE(stored.contains("result")) << stored;
        return stored["result"];
    }

    // The system runs this application's tunnel for `profileId` with the given status.
    TunnelConnectionDouble& runningTunnel(const std::string& profileId, TunnelStatus status) {
        auto configuration = tunnels.addSaved(ourProtocol(profileId));
        configuration->connectionDouble().setStatus(status);
        return configuration->connectionDouble();
    }
};

}  // namespace quorvi
