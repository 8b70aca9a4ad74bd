// What the Linux build shows names Linux's own things: every text of the system wording table,
// and every alert, panel and failure that the platform layer raises on the way through its
// methods, is free of the words of another operating system.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/profiles/Vault.h"
#include "platform/tests/BridgeHarness.h"
#include "platform/wording/SystemWording.h"

namespace quorvi {
namespace {

// Whole words only: "Machine" or "macro" are no fault.
const std::regex kForeignWords(std::string(R"(\bMac\b|macOS|Keychain|System Settings|Reduce Motion|)") + "\u2318");

void expectLinuxWords(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        EXPECT_FALSE(std::regex_search(text, kForeignWords)) << text;
        EXPECT_FALSE(text.empty());
    }
}

const KeychainStatus kStatuses[] = {kKeychainSuccess,           kKeychainItemNotFound,      kKeychainDuplicateItem,
                                    kKeychainNotAvailable,      kKeychainInteractionNotAllowed, kKeychainNoDefaultKeychain,
                                    kKeychainAuthFailed,        kKeychainUserCanceled,      kKeychainParam,
                                    kKeychainInternalComponent, -1};

TEST(SystemWording, EveryTextOfTheTableSpeaksLinux) {
    const SystemWording& words = systemWording();
    std::vector<std::string> texts{words.privacyConsentText,         words.openPanelMessage,
                                   words.authorizingConfigurationText, words.restartForExtensionText,
                                   words.extensionApprovalText,      words.keychainSaveFailed,
                                   words.keychainReadFailed,         words.keychainRemoveFailed};
    for (KeychainStatus status : kStatuses) {
        const char* reason = words.keychainReason(status);
        ASSERT_NE(reason, nullptr) << "a bare status for " << status;
        texts.emplace_back(reason);
    }
    expectLinuxWords(texts);
}

class SystemWordingWalk : public BridgeTest {};

TEST_F(SystemWordingWalk, AlertsPanelsStatusAndFailuresOfTheMethodsSpeakLinux) {
    std::vector<std::string> shown;
    const auto profile = importProfile();
    auto export_ = call("exportDiagnostics");
    ASSERT_TRUE(export_.contains("result")) << export_;

    EXPECT_EQ(call("connect", {{"profileId", profile["id"]}}), result(true));
    const auto snapshot = call("snapshot");
    for (const auto& entry : snapshot["result"]["logs"]) shown.push_back(entry["message"]);
    shown.push_back(snapshot["result"]["status"]["message"]);

    runningTunnel(profile["id"], TunnelStatus::connected);
    alerts.answers = {kAlertFirstButtonReturn};
    EXPECT_EQ(call("prepareQuit"), result(false));

    // Every keychain status, on the way in, out and away.
    for (KeychainStatus status : kStatuses) {
        // Saving and removing succeed where there is nothing (or nothing else) to do.
        const bool harmless = status == kKeychainItemNotFound || status == kKeychainSuccess;
        keychain.clearFailures();
        keychain.fail(KeychainDouble::Call::Update, harmless ? -1 : status);
        keychain.fail(KeychainDouble::Call::CopyMatching, status);
        keychain.fail(KeychainDouble::Call::Remove, harmless ? -1 : status);
        Vault vault(keychain);
        for (const auto& failed : {vault.save("profile-x", "text"), vault.remove("profile-x")}) {
            ASSERT_FALSE(failed.ok()) << status;
            shown.push_back(failed.failure().description);
        }
        const auto read = call("connect", {{"profileId", profile["id"]}});
        ASSERT_TRUE(read["error"].is_string()) << read;
        shown.push_back(read["error"]);
    }

    for (const auto& alert : alerts.shown) {
        shown.push_back(alert.messageText);
        shown.push_back(alert.informativeText);
        shown.insert(shown.end(), alert.buttons.begin(), alert.buttons.end());
    }
    for (const auto& request : panels.openRequests) shown.push_back(request.message);
    for (const auto& request : panels.saveRequests) shown.push_back(request.suggestedName);
    EXPECT_EQ(alerts.shown.size(), 2u) << "the consent and the quit confirmation";
    ASSERT_FALSE(panels.openRequests.empty());
    expectLinuxWords(shown);
}

}  // namespace
}  // namespace quorvi
