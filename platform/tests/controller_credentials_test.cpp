/*
 * Checks how a connect set-up merges the request's credentials with the item the vault keeps for
 * the profile, and when it writes that item back. It does this by reading what the tunnel double
 * was started with and what the keychain double holds afterwards. The fixture's forwarded runs one
 * set-up against a disconnected saved tunnel and answers the credentials of its first start. item
 * reads the stored entry back as JSON when it parses, and as a JSON string when it does not. The
 * table test builds a fresh controller per case; the other two tests make one keychain call fail
 * and check what is reported.
 */
#include "platform/tests/ControllerHarness.h"

namespace quorvi {
namespace {

class Credentials : public ControllerTest {
protected:
    // Runs a set-up with `sent` and answers the credentials the extension received.
    nlohmann::json forwarded(VPNController::ConnectCredentials sent) {
        // A disconnected tunnel needs no stop, so the set-up goes straight to its start.
        auto& tunnel = savedTunnel(profileA.id, TunnelStatus::disconnected);
        EXPECT_TRUE(connect(profileA, std::move(sent)).ok());
        // connect only schedules the set-up, so the queue must be drained before starts is read.
        queue.drain();
        // On failure the status message is printed, to show why the tunnel was never started.
        EXPECT_EQ(tunnel.starts.size(), 1u) << vpn().lastStatus()["message"];
        // With no start this answers a null JSON value, so the caller's comparison fails instead
        // of indexing an empty vector.
        return tunnel.starts.empty() ? nlohmann::json() : tunnel.starts[0]["credentials"];
    }

    // Saving through the vault puts the item under the same account the controller reads. The
    // ASSERT only leaves this helper, not the calling test.
    void saveItem(const std::string& data) { ASSERT_TRUE(vault.save(Vault::credentialsAccount(profileA.id), data).ok()); }
    std::optional<nlohmann::json> item() {
        auto data = keychain.item("com.quorvi.vpn", "credentials-" + profileA.id);
        if (!data) return std::nullopt;
        // With exceptions off, input that is not JSON gives a discarded value instead of throwing.
        nlohmann::json parsed = nlohmann::json::parse(*data, nullptr, false);
        // A saved text such as "not json" therefore comes back as a JSON string, which is how that
        // case's itemAfter is written.
        return parsed.is_discarded() ? nlohmann::json(*data) : parsed;
    }
};

TEST_F(Credentials, SavingAndFillingFollowWhatTheRequestAndTheSavedItemHold) {
    struct Case {
        const char* name;
        std::optional<std::string> savedItem;
        VPNController::ConnectCredentials sent;
        nlohmann::json expected;
        std::optional<nlohmann::json> itemAfter;
    };
    // Read together, the cases give these rules. A saved text member fills a request key that is
    // absent, empty text or not text, while non-empty request text such as "ann" is kept. A saved
    // item that is not JSON, or that has any non-text member, fills nothing. Only savePassword
    // equal to the Boolean true writes the item, and it writes just the request's username and
    // password. In case five the old item is overwritten first, so the forwarded password stays
    // "".
    const Case cases[] = {
        {"empty password filled from the saved item, the request's username kept",
         R"({"username":"saved-user","password":"saved-pw"})",
         {{"username", "ann"}, {"password", ""}, {"savePassword", false}},
         {{"username", "ann"}, {"password", "saved-pw"}, {"savePassword", false}},
         nlohmann::json{{"username", "saved-user"}, {"password", "saved-pw"}}},
        {"no password, no saved item: forwarded unchanged", std::nullopt,
         {{"username", "ann"}, {"response", "123456"}},
         {{"username", "ann"}, {"response", "123456"}},
         std::nullopt},
        {"a saved item with a non-text member fills nothing", R"({"username":"saved-user","password":7})",
         {{"username", ""}},
         {{"username", ""}},
         nlohmann::json{{"username", "saved-user"}, {"password", 7}}},
        {"a saved item that is not JSON fills nothing", "not json",
         {{"password", nullptr}},
         {{"password", nullptr}},
         nlohmann::json("not json")},
        {"saving an empty password overwrites the item and reads it back", R"({"username":"old","password":"old-pw"})",
         {{"username", "ann"}, {"password", ""}, {"savePassword", true}},
         {{"username", "ann"}, {"password", ""}, {"savePassword", true}},
         nlohmann::json{{"username", "ann"}, {"password", ""}}},
        {"saving keeps every key of the request and writes only the two texts", std::nullopt,
         {{"username", "ann"}, {"password", "pw"}, {"savePassword", true}, {"privateKeyPassword", "kp"}, {"custom", {1, 2}}},
         {{"username", "ann"}, {"password", "pw"}, {"savePassword", true}, {"privateKeyPassword", "kp"}, {"custom", {1, 2}}},
         nlohmann::json{{"username", "ann"}, {"password", "pw"}}},
        {"savePassword that is not the Boolean true saves nothing", std::nullopt,
         {{"username", "ann"}, {"password", "pw"}, {"savePassword", "true"}},
         {{"username", "ann"}, {"password", "pw"}, {"savePassword", "true"}},
         std::nullopt},
        {"saved members fill absent and non-text keys too", R"({"username":"saved-user","password":"saved-pw","response":"r"})",
         {{"username", 5}},
         {{"username", "saved-user"}, {"password", "saved-pw"}, {"response", "r"}},
         nlohmann::json{{"username", "saved-user"}, {"password", "saved-pw"}, {"response", "r"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no item, so an item from the previous case cannot fill this one.
        keychain.remove(KeychainQuery{"com.quorvi.vpn", "credentials-" + profileA.id});
        if (c.savedItem) saveItem(*c.savedItem);
        // Clearing the saved configurations makes the one added below the only configuration the
        // controller can find.
        tunnels.saved.clear();
        // A fresh controller per case: the cache would keep the previous case's configuration.
        VPNController controller(queue, tunnels, extensions, bundle, vault);
        auto configuration = tunnels.addSaved(ourProtocol(profileA.id));
        ASSERT_TRUE(controller.connect(profileA, kProfileText, c.sent, true, false).ok());
        queue.drain();
        // The starts are read from this configuration's own connection double, because the
        // controller here is not the fixture's.
        const auto& starts = configuration->connectionDouble().starts;
        ASSERT_EQ(starts.size(), 1u) << controller.lastStatus()["message"];
        EXPECT_EQ(starts[0]["credentials"], c.expected);
        // Comparing optionals tells a missing item apart from a stored one.
        EXPECT_EQ(item(), c.itemAfter);
    }
}

TEST_F(Credentials, AFailedSaveFailsTheSetUpWithTheVaultsMessage) {
    // Only the keychain's update call fails, so the save reaches the vault's error path while the
    // reads still work.
    keychain.fail(KeychainDouble::Call::Update, -25308);
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::disconnected);
    ASSERT_TRUE(connect(profileA, {{"username", "ann"}, {"password", "pw"}, {"savePassword", true}}).ok());
    queue.drain();
    // A failed save ends the set-up before the tunnel is started.
    EXPECT_TRUE(tunnel.starts.empty());
    EXPECT_EQ(vpn().lastStatus()["phase"], "error");
    // The expected message is the vault's text with the failing code in parentheses at its end.
    EXPECT_EQ(vpn().lastStatus()["message"], "Could not securely save this profile to the keyring. The keyring is locked and its unlock was cancelled. Try again and unlock the keyring when asked. (-25308)");
    EXPECT_EQ(logLines().back(), "error: Could not securely save this profile to the keyring. The keyring is locked and its unlock was cancelled. Try again and unlock the keyring when asked. (-25308)");
}

TEST_F(Credentials, AnUnreadableSavedItemIsNotReported) {
    // Reading the saved item fails here. The credentials are then forwarded as sent, and no log
    // entry is written above info level.
    keychain.fail(KeychainDouble::Call::CopyMatching, -25293);
    EXPECT_EQ(forwarded({{"username", "ann"}}), (nlohmann::json{{"username", "ann"}}));
    for (const auto& entry : vpn().logs()) EXPECT_EQ(entry.level, "info") << entry.message;
}

}  // namespace
}  // namespace quorvi
