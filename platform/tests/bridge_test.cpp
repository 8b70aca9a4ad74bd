/*
 * Sends JSON requests to the platform entry through the BridgeTest harness, over the system
 * doubles, and checks both the JSON answers and what the doubles recorded. The tests cover refused
 * envelopes and the bridge, which is created only on first real use; snapshots; profile import and
 * removal; consent; saved sign-in items in the keychain; quitting in each tunnel phase;
 * preferences; updates; diagnostics export; and how answers are encoded. Requests go through call,
 * ask or askText, which return parsed or raw answers. A few tests build their own PlatformEntry
 * over a LinuxTunnelService on the settings folder, so that a file-backed tunnel service answers.
 */
#include "platform/tests/BridgeHarness.h"

#include <sys/stat.h>

#include <algorithm>

#include "system/JSONReading.h"
#include "system/LinuxTunnelService.h"
#include "system/SocketPacketTunnelHost.h"
#include "system/Utf8.h"

namespace quorvi {
namespace {

// The answer for text that parses but is not an object with a text "method", for example an array,
// {} or a number as the method.
constexpr const char* kInvalidRequest = "Invalid platform request.";
// The answer for a text method that names no command. Matching is exact, so "Snapshot" and
// "snapshot " are both refused.
constexpr const char* kUnsupported = "Unsupported native command.";

// Every refused envelope gets a one-key answer, {"error": ...}. A top-level scalar such as
// "snapshot", 42, null or true is answered with the reader's parse error, as are empty and cut-off
// text. Only arrays and objects get far enough to receive kInvalidRequest.
TEST_F(BridgeTest, EnvelopesThatAreNotRequestsAreRefused) {
    struct Case {
        const char* text;
        const char* error;  // null: the JSON reader's own description
    };
    const Case cases[] = {
        {"[1,2]", kInvalidRequest},     {"{}", kInvalidRequest},          {R"({"method":7})", kInvalidRequest},
        {R"({"method":null})", kInvalidRequest}, {R"("snapshot")", nullptr}, {"", nullptr},
        {"  42", nullptr},              {"null", nullptr},                {"true", nullptr},
        {"{\"method\":", nullptr},      {R"({"method":"Snapshot"})", kUnsupported},
        {R"({"method":"snapshot "})", kUnsupported}, {R"({"method":"launchMissiles"})", kUnsupported},
    };
    for (const auto& c : cases) {
        const auto reply = ask(c.text);
        ASSERT_EQ(reply.size(), 1u) << c.text;
        ASSERT_TRUE(reply["error"].is_string()) << c.text;
        // A parse error is checked only by prefix: rfind with position 0 equals 0 only when the
        // text starts with nlohmann's parse_error tag.
        if (c.error) EXPECT_EQ(reply["error"], c.error) << c.text;
        else EXPECT_EQ(reply["error"].get<std::string>().rfind("[json.exception.parse_error.", 0), 0u) << reply;
    }
    // Only an envelope with a text method reaches the bridge; an unknown method creates it.
    EXPECT_NE(entry.sharedBridge(), nullptr);
}

TEST_F(BridgeTest, NestingBeyondTheReadersBoundIsAnInvalidRequest) {
    // The whole text's depth: the envelope and "params" are two levels, arrays make the rest.
    const auto nested = [](std::size_t depth) {
        // The envelope and "params" are two levels, so depth d adds d - 2 nested arrays; d = 5
        // gives {"method":"snapshot","params":{"a":[[[]]]}}.
        return R"({"method":"snapshot","params":{"a":)" + std::string(depth - 2, '[') + std::string(depth - 2, ']') +
               "}}";
    };
    // Exactly the limit is still answered with a result. One level past it, and a text hundreds of
    // thousands of levels deep, both get the invalid-request answer, not a parse error.
    EXPECT_TRUE(ask(nested(kJSONNestingLimit)).contains("result"));
    for (std::size_t depth : {kJSONNestingLimit + 1, std::size_t{300'000}}) {
        EXPECT_EQ(ask(nested(depth)), error(kInvalidRequest)) << depth;
    }
}

// This is the converse of the first test: refused envelopes leave no bridge behind, and no
// application icon, which is set only when the bridge is created.
TEST_F(BridgeTest, ARefusedEnvelopeDoesNotCreateTheBridge) {
    for (const char* text : {"[1,2]", "{}", R"("snapshot")"}) ask(text);
    EXPECT_EQ(entry.sharedBridge(), nullptr);
    EXPECT_EQ(application.icon, std::nullopt);
}

TEST_F(BridgeTest, AFreshSnapshotReportsEverythingAndStartsTheUpdater) {
    // Both an absent "params" and an array "params" are accepted for snapshot.
    for (const char* text : {R"({"method":"snapshot"})", R"({"method":"snapshot","params":[]})"}) {
        const auto snapshot = ask(text)["result"];
        EXPECT_EQ(snapshot["profiles"], nlohmann::json::array());
        EXPECT_EQ(snapshot["preferences"],
                  (nlohmann::json{{"appearance", "light"}, {"launchAtLogin", false}, {"reconnect", true},
                                  {"showMenuBar", true}}));
        EXPECT_EQ(snapshot["status"]["phase"], "disconnected");
        EXPECT_TRUE(snapshot["logs"].is_array());
        EXPECT_EQ(snapshot["platform"], "linux");
        EXPECT_EQ(snapshot["version"], "1.2.3");
        EXPECT_EQ(snapshot["engineReady"], true);
        EXPECT_EQ(snapshot["updates"],
                  (nlohmann::json{{"available", true}, {"canCheck", true}, {"retryInstallation", false},
                                  {"automatic", false}, {"installing", false}, {"lastChecked", nullptr}}));
        // The snapshot carries exactly these eight keys and no others.
        EXPECT_EQ(snapshot.size(), 8u);
    }
    // Two snapshots start the updater only once, when the bridge is first made.
    EXPECT_EQ(updates.starts, 1);
}

TEST_F(BridgeTest, TheVersionFallsBackWhenTheKeyIsMissingOrNotText) {
    // A number under the version key counts as missing, so the fallback text is used.
    bundle.keys["CFBundleShortVersionString"] = 2;
    EXPECT_EQ(call("snapshot")["result"]["version"], "0.1.3");
    bundle.keys.erase("CFBundleShortVersionString");
    EXPECT_EQ(call("snapshot")["result"]["version"], "0.1.3");
    bundle.keys["CFBundleShortVersionString"] = "";
    // An empty text is still text, so it is reported as it is rather than replaced by the
    // fallback.
    EXPECT_EQ(call("snapshot")["result"]["version"], "");
}

TEST_F(BridgeTest, AFailedCreationIsAnsweredAndTheNextRequestTriesAgain) {
    std::filesystem::create_directories(settingsFile().parent_path());
    // These preferences lack launchAtLogin, reconnect and showMenuBar, and loading them fails the
    // bridge's creation.
    std::ofstream(settingsFile()) << R"({"profiles":[],"preferences":{"appearance":"dark"}})";
    const auto first = call("snapshot");
    ASSERT_TRUE(first["error"].is_string()) << first;
    // The failure is answered and no bridge is kept, so the next request reads the file again.
    EXPECT_EQ(entry.sharedBridge(), nullptr);
    std::ofstream(settingsFile()) << R"({"profiles":[],"preferences":{"appearance":"dark","launchAtLogin":false,)"
                                     R"("reconnect":true,"showMenuBar":true}})";
    EXPECT_EQ(call("snapshot")["result"]["preferences"]["appearance"], "dark");
}

TEST_F(BridgeTest, TheIconIsInstalledWhenTheBridgeIsCreated) {
    // The icon is looked up among the bundled resources as AppIcon.png and handed to the
    // application when the bridge is created.
    resources.files["AppIcon.png"] = folder / "AppIcon.png";
    call("snapshot");
    EXPECT_EQ(application.icon, folder / "AppIcon.png");
}

TEST_F(BridgeTest, ImportRenameAndRemoveARoundTrip) {
    // An empty chosen file stands for a cancelled panel. chooseProfile then answers null, which is
    // not an error.
    panels.chosenFile.reset();
    EXPECT_EQ(call("chooseProfile", {{"source", "file"}}), result(nullptr));
    const auto stored = importProfile();
    EXPECT_EQ(stored["name"], "Office");
    // A stored profile record has eleven fields.
    EXPECT_EQ(stored.size(), 11u);
    EXPECT_EQ(call("renameProfile", {{"id", stored["id"]}, {"name", "Home"}}), result(true));
    EXPECT_EQ(call("snapshot")["result"]["profiles"][0]["name"], "Home");
    EXPECT_EQ(call("removeProfile", {{"id", stored["id"]}}), result(true));
    EXPECT_EQ(call("snapshot")["result"]["profiles"], nlohmann::json::array());
    // An unknown import token still answers true, so cancelling twice is harmless.
    EXPECT_EQ(call("cancelImport", {{"token", "nothing"}}), result(true));
}

// Within one method, fields are checked in a fixed order, and a field of the wrong type (a number,
// null or an object) counts as missing. For example, commitImport with only a numeric name reports
// the token first, and renameProfile with a text name but a numeric id reports the id.
TEST_F(BridgeTest, RequiredFieldsAreCheckedInOrder) {
    struct Case {
        const char* method;
        nlohmann::json params;
        const char* error;
    };
    const Case cases[] = {
        {"commitImport", {{"name", 5}}, "Missing request field: token."},
        {"commitImport", {{"token", "T"}, {"name", nullptr}}, "Missing request field: name."},
        {"cancelImport", nlohmann::json::object(), "Missing request field: token."},
        {"renameProfile", {{"id", "X"}}, "Missing request field: name."},
        {"renameProfile", {{"id", 1}, {"name", "n"}}, "Missing request field: id."},
        {"removeProfile", {{"id", {{"a", 1}}}}, "Missing request field: id."},
        {"connect", {{"profileId", nullptr}}, "Missing request field: profileId."},
        {"connect", {{"profileId", "nobody"}}, "Profile not found."},
        {"setUpdatePreferences", nlohmann::json::object(), "Invalid update preference."},
        {"setUpdatePreferences", {{"automatic", "true"}}, "Invalid update preference."},
        {"setUpdatePreferences", {{"automatic", 1}}, "Invalid update preference."},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.method, c.params), error(c.error)) << c.method << c.params;
    // An unknown profile fails with "Profile not found." before the consent alert, so no alert was
    // shown.
    EXPECT_TRUE(alerts.shown.empty()) << "an unknown profile asks for no consent";
}

TEST_F(BridgeTest, ReplaceIdNullCommitsAsANewProfile) {
    panels.chosenFile = std::filesystem::path(QV_SOURCE_DIR) / "tests/fixtures/profiles/user-pass.ovpn";
    auto review = call("chooseProfile")["result"];
    EXPECT_EQ(review["duplicateId"], nullptr);
    // A null replaceId means no replacement, so the profile is stored as new with the id the
    // review gave it.
    auto stored = call("commitImport", {{"token", review["token"]}, {"name", "Work"}, {"replaceId", nullptr}});
    EXPECT_EQ(stored["result"]["id"], review["profile"]["id"]);
}

TEST_F(BridgeTest, TheOpenVPNSourceStartsInTheOtherClientsFolderWhenItExists) {
    // This first request is made before the other client's folder exists, so the panel gets no
    // starting directory.
    call("chooseProfile", {{"source", "openvpn"}});
    const auto otherClient = workspace.home / "Library/Application Support/OpenVPN Connect/profiles";
    std::filesystem::create_directories(otherClient);
    call("chooseProfile", {{"source", "openvpn"}});
    call("chooseProfile", {{"source", "file"}});
    // A source that is not text is handled like "file": no starting directory.
    call("chooseProfile", {{"source", 7}});
    ASSERT_EQ(panels.openRequests.size(), 4u);
    EXPECT_EQ(panels.openRequests[0].directory, std::nullopt);
    EXPECT_EQ(panels.openRequests[1].directory, otherClient);
    EXPECT_EQ(panels.openRequests[2].directory, std::nullopt);
    EXPECT_EQ(panels.openRequests[3].directory, std::nullopt);
    // The extension and message are checked on the openvpn request that did find the folder.
    EXPECT_EQ(panels.openRequests[1].fileExtension, "ovpn");
    EXPECT_EQ(panels.openRequests[1].message, "Choose an OpenVPN profile. It will be stored securely on this computer.");
}

TEST_F(BridgeTest, ConsentDeclinedIsAskedAgainAndAcceptedIsKept) {
    const auto profile = importProfile();
    // The second button is Cancel, so the consent is declined.
    alerts.answers = {kAlertSecondButtonReturn};
    EXPECT_EQ(call("connect", {{"profileId", profile["id"]}}), error("Connection cancelled."));
    // A declined consent is not recorded, so the next connect shows the alert again.
    EXPECT_FALSE(defaults.boolForKey("privacyAccepted"));
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].messageText, "Your connections. Your data.");
    EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"Continue", "Cancel"}));

    // Accepted: kept even though this connect then fails in the keychain.
    keychain.fail(KeychainDouble::Call::CopyMatching, kKeychainNotAvailable);
    EXPECT_TRUE(call("connect", {{"profileId", profile["id"]}})["error"].is_string());
    EXPECT_EQ(alerts.shown.size(), 2u);
    EXPECT_TRUE(defaults.boolForKey("privacyAccepted"));

    keychain.clearFailures();
    EXPECT_EQ(call("connect", {{"profileId", profile["id"]}}), result(true));
    // With the consent on record, the alert is skipped; the count stays at the two alerts from
    // before.
    EXPECT_EQ(alerts.shown.size(), 2u) << "consent on record: no alert";
    EXPECT_EQ(application.activations, 0) << "the consent does not bring the application forward";
}

TEST_F(BridgeTest, ConnectIgnoresWrongTypedCredentialsAndSwitch) {
    // Consent is already on record, so no alert interrupts the connect.
    defaults.values["privacyAccepted"] = true;
    const auto profile = importProfile();
    // Another profile's tunnel is up. A connect with switchConnection stops it first; without one,
    // the set-up refuses.
    auto& tunnel = runningTunnel("OTHER", TunnelStatus::connected);
    // With a switch the other tunnel would be stopped; "yes" is no switch, so the set-up refuses.
    EXPECT_EQ(call("connect", {{"profileId", profile["id"]}, {"credentials", "secret"}, {"switchConnection", "yes"}}),
              result(true));
    EXPECT_EQ(tunnel.stops, 0);
    const auto logs = call("snapshot")["result"]["logs"];
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const auto& entry) {
        return entry["level"] == "error" &&
               entry["message"] == "Disconnect the current VPN before starting another connection.";
    })) << logs;
}

// The sign-in dialog learns the saved user name and that a password is saved, never the
// password.
TEST_F(BridgeTest, ASavedSignInIsOfferedWithoutItsPassword) {
    const auto profile = importProfile();
    const std::string id = profile["id"];
    const std::string account = "credentials-" + id;
    // The answer when nothing is saved: an empty user name and passwordSaved false.
    const nlohmann::json nothing = {{"username", ""}, {"passwordSaved", false}};
    EXPECT_EQ(call("savedSignIn", {{"profileId", id}}), result(nothing));

    // The sign-in item lives under the service "com.quorvi.vpn" and the account "credentials-"
    // plus the profile id, stored as JSON text.
    ASSERT_EQ(keychain.add({"com.quorvi.vpn", account}, R"({"username":"ann","password":"s3cret"})"), 0);
    // askText returns the raw answer, so the password can be searched for in the exact bytes sent
    // back, not only in the parsed object.
    const auto offered = askText(nlohmann::json{{"method", "savedSignIn"}, {"params", {{"profileId", id}}}}.dump());
    EXPECT_EQ(nlohmann::json::parse(offered), result({{"username", "ann"}, {"passwordSaved", true}}));
    EXPECT_EQ(offered.find("s3cret"), std::string::npos);
    // An empty password counts as not saved, even though the key is present.
    ASSERT_EQ(keychain.update({"com.quorvi.vpn", account}, R"({"username":"ann","password":""})"), 0);
    EXPECT_EQ(call("savedSignIn", {{"profileId", id}}), result({{"username", "ann"}, {"passwordSaved", false}}));

    // An item that is not two texts, or one the keyring will not give, offers nothing.
    ASSERT_EQ(keychain.update({"com.quorvi.vpn", account}, "not json"), 0);
    EXPECT_EQ(call("savedSignIn", {{"profileId", id}}), result(nothing));
    // A keychain failure is not passed on: savedSignIn answers as if nothing were saved.
    keychain.fail(KeychainDouble::Call::CopyMatching, kKeychainInteractionNotAllowed);
    EXPECT_EQ(call("savedSignIn", {{"profileId", id}}), result(nothing));
    EXPECT_EQ(call("savedSignIn"), error("Missing request field: profileId."));
}

// Unticking "Save password" signs in with the saved password once more; the item then keeps only
// the user name, so that no later connect is completed with a password the user let go.
TEST_F(BridgeTest, AConnectThatForgetsTheSavedPasswordUsesItOnceMore) {
    defaults.values["privacyAccepted"] = true;
    const auto profile = importProfile();
    const std::string id = profile["id"];
    const KeychainQuery item{"com.quorvi.vpn", "credentials-" + id};
    ASSERT_EQ(keychain.add(item, R"({"username":"ann","password":"s3cret"})"), 0);
    // The tunnel starts disconnected, so each connect below can start it.
    auto& tunnel = runningTunnel(id, TunnelStatus::disconnected);
    // Each connect's answer and the credentials the tunnel then received.
    auto connect = [&](const std::string& password) {
        const nlohmann::json credentials = {{"username", "ann"}, {"password", password}, {"savePassword", false}};
        const auto answer = call("connect", {{"profileId", id}, {"credentials", credentials}, {"forgetSavedPassword", true}});
        // After each connect the tunnel is put back to disconnected, so the next connect can start
        // it again.
        tunnel.setStatus(TunnelStatus::disconnected);
        // Credentials are read only when the connect succeeded and the tunnel recorded a start;
        // otherwise `sent` is null.
        const auto sent = answer == result(true) && !tunnel.starts.empty() ? tunnel.starts.back()["credentials"] : nlohmann::json();
        return std::pair{answer, sent};
    };
    auto password = [](const std::string& text) {
        return nlohmann::json{{"username", "ann"}, {"password", text}, {"savePassword", false}};
    };

    // The keyring cannot write the item: nothing connects, nothing is lost.
    keychain.fail(KeychainDouble::Call::Update, -25308);
    EXPECT_EQ(connect("").first["error"], "Could not securely save this profile to the keyring. The keyring is locked and its unlock was cancelled. Try again and unlock the keyring when asked. (-25308)");
    EXPECT_TRUE(tunnel.starts.empty());
    EXPECT_EQ(nlohmann::json::parse(*keychain.item(item.service, item.account)), nlohmann::json({{"username", "ann"}, {"password", "s3cret"}}));
    keychain.clearFailures();

    // An empty typed password is filled in with the saved one for this last use. Afterwards the
    // item holds only the user name, so savedSignIn reports no saved password.
    EXPECT_EQ(connect(""), std::pair(result(true), password("s3cret")));
    EXPECT_EQ(nlohmann::json::parse(*keychain.item(item.service, item.account)), nlohmann::json({{"username", "ann"}}));
    EXPECT_EQ(call("savedSignIn", {{"profileId", id}}), result({{"username", "ann"}, {"passwordSaved", false}}));
    // Nothing is saved any more: an empty password stays empty, and the item as it is.
    EXPECT_EQ(connect(""), std::pair(result(true), password("")));
    EXPECT_EQ(nlohmann::json::parse(*keychain.item(item.service, item.account)), nlohmann::json({{"username", "ann"}}));

    // A password typed while unticking is the one used; the saved one goes all the same.
    ASSERT_EQ(keychain.update(item, R"({"username":"ann","password":"s3cret"})"), 0);
    // A typed password wins over the saved one, and the saved one is removed all the same.
    EXPECT_EQ(connect("typed"), std::pair(result(true), password("typed")));
    EXPECT_EQ(nlohmann::json::parse(*keychain.item(item.service, item.account)), nlohmann::json({{"username", "ann"}}));
    // Three starts: the refused first connect started nothing.
    EXPECT_EQ(tunnel.starts.size(), 3u);
}

TEST_F(BridgeTest, AnInvalidByteInTheSavedConfigurationsReachesLogStatusAndAnswersAsValidText) {
    defaults.values["privacyAccepted"] = true;
    const auto profile = importProfile();
    const auto settings = folder / "Quorvi VPN";
    // One byte that is not valid UTF-8 is written as the whole configurations file.
    std::ofstream(settings / kTunnelConfigurationsFileName, std::ios::binary) << '\xff';
    SocketPacketTunnelHost host(folder / "tunnel.sock");
    LinuxTunnelService fileTunnels(queue, settings, host);
    // A separate entry over the file-backed tunnel service, so that the file written above is the
    // one read.
    PlatformEntry fileEntry(services(fileTunnels));
    auto send = [&](const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
        const std::string answer = askText(nlohmann::json{{"method", method}, {"params", params}}.dump(), fileEntry);
        EXPECT_TRUE(isValidUTF8(answer)) << method;
        // Parsing with exceptions turned off yields a discarded value instead of throwing, so a
        // bad answer fails the checks rather than the test run.
        return nlohmann::json::parse(answer, nullptr, false);
    };
    const std::string unreadable = "The saved VPN configurations could not be read: ";

    EXPECT_EQ(send("connect", {{"profileId", profile["id"]}}), result(true));
    // Two snapshots in a row show the same error phase and log line, so the error stays reported
    // after it is first read.
    for (int snapshot = 0; snapshot < 2; ++snapshot) {
        const auto shown = send("snapshot")["result"];
        EXPECT_EQ(shown["status"]["phase"], "error") << shown;
        const auto& logs = shown["logs"];
        EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const auto& entry) {
            const std::string message = entry["message"];
            return entry["level"] == "error" && message.rfind(unreadable, 0) == 0 &&
                   message.find("\xEF\xBF\xBD") != std::string::npos;
        })) << "the byte is logged as a replacement character: " << logs;
    }
    const auto disconnect = send("disconnect");
    ASSERT_TRUE(disconnect["error"].is_string()) << disconnect;
    // disconnect answers with an error that starts with the same unreadable-configurations text.
    EXPECT_EQ(disconnect["error"].get<std::string>().rfind(unreadable, 0), 0u) << disconnect;
}

// User defaults that could not be read were kept aside by the defaults store; the activity log is
// where the user learns of it.
TEST_F(BridgeTest, UnreadableUserDefaultsAreReportedInTheActivityLog) {
    // The defaults double's notice stands for defaults that could not be read. It becomes the only
    // log entry, at level error.
    defaults.notice = "The saved settings in defaults.json could not be read.";
    const auto logs = call("snapshot")["result"]["logs"];
    ASSERT_EQ(logs.size(), 1u) << logs;
    EXPECT_EQ(logs[0]["level"], "error");
    EXPECT_EQ(logs[0]["message"], "The saved settings in defaults.json could not be read.");
}

TEST_F(BridgeTest, PrepareQuitInEveryPhase) {
    struct Case {
        TunnelStatus status;
        // When an answer is given it is queued for the alert; none means the phase must quit
        // without asking.
        std::optional<int> answer;  // none: no alert expected
        nlohmann::json reply;
        int stops;
    };
    // disconnected and invalid quit at once with true. Every other phase asks. "Keep running"
    // (first button) or dismissing the alert answers false and stops nothing; "Disconnect and
    // quit" (second button) stops the tunnel once and answers true.
    const Case cases[] = {
        {TunnelStatus::disconnected, std::nullopt, result(true), 0},
        {TunnelStatus::invalid, std::nullopt, result(true), 0},
        {TunnelStatus::connecting, kAlertFirstButtonReturn, result(false), 0},
        {TunnelStatus::connected, kAlertFirstButtonReturn, result(false), 0},
        {TunnelStatus::reasserting, kAlertDismissed, result(false), 0},
        {TunnelStatus::disconnecting, kAlertSecondButtonReturn, result(true), 1},
        {TunnelStatus::connected, kAlertSecondButtonReturn, result(true), 1},
    };
    auto& tunnel = runningTunnel("AAAAAAAA-0000-4000-8000-00000000000A", TunnelStatus::disconnected);
    for (const auto& c : cases) {
        // The recorded alerts and stops are reset for each case, so each count reflects only that
        // case.
        alerts.shown.clear();
        tunnel.setStatus(c.status);
        tunnel.stops = 0;
        if (c.answer) alerts.answers = {*c.answer};
        EXPECT_EQ(call("prepareQuit"), c.reply) << static_cast<int>(c.status);
        EXPECT_EQ(alerts.shown.size(), c.answer ? 1u : 0u) << static_cast<int>(c.status);
        EXPECT_EQ(tunnel.stops, c.stops) << static_cast<int>(c.status);
    }
    EXPECT_EQ(alerts.shown.at(0).messageText, "Disconnect and quit?");
    EXPECT_EQ(alerts.shown.at(0).buttons, (std::vector<std::string>{"Keep running", "Disconnect and quit"}));
    // Showing the quit alert brings the application forward.
    EXPECT_GT(application.activations, 0);
}

// A tunnel host that tells its status only half a second after the application started, as the
// real one does once its socket has answered; until then its tunnel reads as disconnected.
class LateHost final : public PacketTunnelHost {
public:
    explicit LateHost(MainQueue& queue) {
        // The status arrives after 500 ms on the test's queue, so it is known only once the queue
        // has run past that time.
        queue.postAfter(std::chrono::milliseconds(500), [this] {
            told_ = true;
            // The waiters are taken out before any of them runs, so the list is empty afterwards
            // whatever the waiters do.
            for (const auto& waiter : std::exchange(waiters_, {})) waiter();
        });
    }
    Result<void> start(const TunnelProtocol&, const nlohmann::json&) override { return {}; }
    void stop() override {}
    TunnelStatus status() const override { return told_ ? TunnelStatus::connected : TunnelStatus::disconnected; }
    std::optional<std::chrono::system_clock::time_point> connectedDate() const override { return std::nullopt; }
    Result<void> sendProviderMessage(const std::string&, TunnelConnection::ResponseHandler) override { return {}; }
    void fetchLastDisconnectError(std::function<void(std::optional<Failure>)> onDone) override { onDone(std::nullopt); }
    // Once the status is known the callback runs at once; before that it waits for the delayed
    // post.
    void whenStatusKnown(std::function<void()> onKnown) override {
        if (told_) onKnown();
        else waiters_.push_back(std::move(onKnown));
    }

private:
    bool told_ = false;
    std::vector<std::function<void()>> waiters_;
};

TEST_F(BridgeTest, AQuitRightAfterStartUpAsksAboutATunnelTheHostHasNotToldYet) {
    LateHost host(queue);
    LinuxTunnelService fileTunnels(queue, folder / "Quorvi VPN", host);
    // A saved configuration of this application's provider. When the entry starts, the host still
    // reports it as disconnected.
    auto saved = fileTunnels.makeConfiguration();
    TunnelProtocol protocol;
    protocol.providerBundleIdentifier = kDefaultProviderID;
    protocol.serverAddress = "vpn.example.com";
    saved->protocolConfiguration = protocol;
    saved->saveToPreferences([](Result<void> done) { ASSERT_TRUE(done.ok()); });
    PlatformEntry fileEntry(services(fileTunnels));

    alerts.answers = {kAlertFirstButtonReturn};
    // The alert appears, so prepareQuit waited until the host told its status, which by then reads
    // connected. The first button keeps the app running, so the answer is false.
    EXPECT_EQ(nlohmann::json::parse(askText(R"({"method":"prepareQuit"})", fileEntry)), result(false));
    EXPECT_EQ(alerts.shown.size(), 1u) << "the running tunnel is asked about, not left behind";
}

TEST_F(BridgeTest, AQuitWhoseDisconnectFailsIsAnsweredWithTheFailure) {
    auto& tunnel = runningTunnel("AAAAAAAA-0000-4000-8000-00000000000A", TunnelStatus::connected);
    // After the stop the tunnel stays disconnecting, so the quit's disconnect never completes and
    // its failure is the answer.
    tunnel.statusesAfterStop = {TunnelStatus::disconnecting};
    alerts.answers = {kAlertSecondButtonReturn};
    EXPECT_EQ(call("prepareQuit"), error("The VPN did not finish disconnecting. Try again after it stops."));
}

TEST_F(BridgeTest, WhileAnUpdateInstallsQuitDisconnectsWithoutAskingAndConnectIsRefused) {
    // The snapshot creates the bridge before the update framework is asked to postpone the
    // relaunch.
    call("snapshot");
    ASSERT_EQ(updates.postponeRelaunch(), true);
    // Draining runs the postponed relaunch; the framework records one relaunch.
    queue.drain();
    EXPECT_EQ(updates.relaunches, 1);
    EXPECT_EQ(call("snapshot")["result"]["updates"]["installing"], true);
    // A connect with no params still gets the installing message, not a missing-field error, so
    // this check comes before the field checks.
    EXPECT_EQ(call("connect"), error("The app is restarting to install an update."));
    EXPECT_EQ(call("checkForUpdates"), error("An update is being installed."));
    // While an update installs, quitting disconnects without showing an alert and answers true.
    EXPECT_EQ(call("prepareQuit"), result(true));
    EXPECT_TRUE(alerts.shown.empty());
    const auto logs = call("snapshot")["result"]["logs"];
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](const auto& e) { return e["message"] == "VPN disconnected."; }),
              2);
}

TEST_F(BridgeTest, RemovingTheConnectedProfileStopsItFirstAndKeepsItWhenThatFails) {
    const auto profile = importProfile();
    auto& tunnel = runningTunnel(profile["id"], TunnelStatus::connected);
    // The stop leaves the tunnel disconnecting, so the removal is refused and the profile is kept.
    tunnel.statusesAfterStop = {TunnelStatus::disconnecting};
    call("snapshot");
    EXPECT_EQ(call("removeProfile", {{"id", profile["id"]}}),
              error("The VPN did not finish disconnecting. Try again after it stops."));
    EXPECT_EQ(call("snapshot")["result"]["profiles"].size(), 1u);

    tunnel.statusesAfterStop = {TunnelStatus::disconnected};
    // Once the stop reaches disconnected, the profile is removed.
    EXPECT_EQ(call("removeProfile", {{"id", profile["id"]}}), result(true));
    EXPECT_EQ(call("snapshot")["result"]["profiles"].size(), 0u);
}

TEST_F(BridgeTest, SetPreferencesAppliesKnownValuesAndAlwaysWritesTheFile) {
    // An unknown appearance, a numeric connectionAnimation and an empty object change nothing.
    // Setting showMenuBar to false is also ignored, as the file later still holds true.
    const nlohmann::json ignored[] = {{{"appearance", "blue"}}, {{"showMenuBar", false}},
                                      {{"connectionAnimation", 1}}, nlohmann::json::object()};
    call("snapshot");
    for (const auto& params : ignored) {
        // The settings file is deleted before each call, so its presence afterwards shows that
        // every setPreferences writes it, even when nothing changed.
        std::filesystem::remove(settingsFile());
        EXPECT_EQ(call("setPreferences", params), result(true)) << params;
        EXPECT_TRUE(std::filesystem::exists(settingsFile())) << params;
        EXPECT_EQ(call("snapshot")["result"]["preferences"]["appearance"], "light");
    }
    EXPECT_EQ(call("setPreferences", {{"appearance", "dark"}, {"connectionAnimation", "off"}, {"reconnect", false},
                                      {"launchAtLogin", true}}),
              result(true));
    // The stored preferences take on the four valid values, keep showMenuBar as it was, and gain
    // connectionAnimation.
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(settingsFile()))["preferences"],
              (nlohmann::json{{"appearance", "dark"}, {"connectionAnimation", "off"}, {"reconnect", false},
                              {"launchAtLogin", true}, {"showMenuBar", true}}));
    EXPECT_TRUE(loginItems.registered);
}

TEST_F(BridgeTest, ALoginItemFailureKeepsTheStoredValueAndTheEarlierSteps) {
    // Unregistering the login item fails. The appearance applied earlier in the same request
    // stays, and the error text is the answer.
    loginItems.unregisterFailure = Failure{kPosixErrorDomain, 1, "Operation not permitted"};
    EXPECT_EQ(call("setPreferences", {{"appearance", "system"}, {"launchAtLogin", false}}),
              error("Operation not permitted"));
    const auto preferences = call("snapshot")["result"]["preferences"];
    EXPECT_EQ(preferences["appearance"], "system");
    EXPECT_EQ(preferences["launchAtLogin"], false);
    // The unregistration is attempted even though nothing registered the login item before.
    EXPECT_EQ(loginItems.unregisters, 1) << "asked whatever the login item's state";
    loginItems.registerFailure = Failure{kPosixErrorDomain, 1, "Operation not permitted"};
    EXPECT_EQ(call("setPreferences", {{"launchAtLogin", true}}), error("Operation not permitted"));
    // A failed registration leaves the stored launchAtLogin at false.
    EXPECT_EQ(call("snapshot")["result"]["preferences"]["launchAtLogin"], false);
}

TEST_F(BridgeTest, UpdatePreferencesAndChecksReachTheFramework) {
    EXPECT_EQ(call("setUpdatePreferences", {{"automatic", true}}), result(true));
    EXPECT_TRUE(updates.automatic);
    EXPECT_EQ(call("checkForUpdates"), result(true));
    EXPECT_EQ(updates.checks, 1);
    // A check for updates brings the application forward once.
    EXPECT_EQ(application.activations, 1);
    updates.canCheck = false;
    EXPECT_EQ(call("checkForUpdates"), error("An update check or installation is already open."));
    // The last check time is reported as milliseconds since the epoch, here 1700000000123.
    updates.lastChecked = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    const auto state = call("snapshot")["result"]["updates"];
    EXPECT_NEAR(state["lastChecked"].get<double>(), 1700000000123.0, 0.01);
    EXPECT_EQ(state["canCheck"], false);
    EXPECT_EQ(state["automatic"], true);
}

TEST_F(BridgeTest, DiagnosticsAreWrittenWholeOrNotAtAll) {
    // With no save location (the panel cancelled), the export answers false and writes nothing.
    EXPECT_EQ(call("exportDiagnostics"), result(false));
    panels.saveLocation = folder / "diagnostics.json";
    // A longer existing file must be replaced whole, with no leftover tail of its 5000 bytes.
    std::ofstream(*panels.saveLocation) << std::string(5000, 'x');
    // A file of the user's whose name a temporary file might take.
    const auto usersOwn = folder / "diagnostics.json.tmp";
    std::ofstream(usersOwn) << "notes";
    // umask 022 fixes the expected permissions: a new file's 0666 minus 022 gives owner read and
    // write, and read for group and others.
    const mode_t previousMask = ::umask(022);
    const auto exported = call("exportDiagnostics");
    ::umask(previousMask);
    EXPECT_EQ(exported, result(true));
    std::stringstream content;
    content << std::ifstream(*panels.saveLocation).rdbuf();
    // The file holds exactly the JSON dump of the activity log, or "[]" when the log is empty.
    EXPECT_EQ(content.str(), entry.sharedBridge()->vpn().logs().empty() ? "[]" : nlohmann::json(entry.sharedBridge()->vpn().logs()).dump());
    EXPECT_EQ(panels.saveRequests.back().suggestedName, "Quorvi-VPN-diagnostics.json");
    // Titled after what it saves, and started in the user's home rather than the working folder.
    EXPECT_EQ(panels.saveRequests.back().title, "Export diagnostics");
    EXPECT_EQ(panels.saveRequests.back().directory, workspace.home);
    // The user's file, so the permissions of any new file there; their other files stay as they were.
    EXPECT_EQ(std::filesystem::status(*panels.saveLocation).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    std::stringstream notes;
    notes << std::ifstream(usersOwn).rdbuf();
    EXPECT_EQ(notes.str(), "notes");
    std::vector<std::string> left;
    // Only the file names starting with "diagnostics" are compared, so the check covers the export
    // and the user's own file and ignores the rest of the folder.
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        if (file.path().filename().string().starts_with("diagnostics")) left.push_back(file.path().filename());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"diagnostics.json", "diagnostics.json.tmp"}));

    panels.saveLocation = folder / "missing-folder" / "diagnostics.json";
    const auto failed = call("exportDiagnostics");
    // A save location in a missing folder is answered with the ENOENT failure's description.
    EXPECT_EQ(failed, error(posixFailure(ENOENT).description));
}

TEST_F(BridgeTest, LicenseNoticesOpenWhenTheyAreBundled) {
    // Without the notices among the bundled resources, the request is answered with an error.
    EXPECT_EQ(call("showLicenses"), error("License notices are unavailable."));
    resources.files["ThirdPartyNotices.txt"] = folder / "ThirdPartyNotices.txt";
    EXPECT_EQ(call("showLicenses"), result(true));
    EXPECT_EQ(workspace.openedFiles, std::vector<std::filesystem::path>{folder / "ThirdPartyNotices.txt"});
}

TEST_F(BridgeTest, AnAnswerThatCannotBeWrittenIsTheFixedText) {
    const std::string invalid = "\xff";
    // A failure's text may quote outside bytes: it is repaired, never the reason for no answer.
    EXPECT_EQ(PlatformEntry::response(Failure{"x", 1, "a" + invalid}), "{\"error\":\"a\xEF\xBF\xBD\"}");
    // A result that cannot be written as UTF-8 is replaced whole by the fixed error text.
    EXPECT_EQ(PlatformEntry::response(nlohmann::json(invalid)), R"({"error":"Invalid platform response."})");
    // A null result is still written as a result, not treated as a missing one.
    EXPECT_EQ(PlatformEntry::response(nlohmann::json(nullptr)), R"({"result":null})");
}

}  // namespace
}  // namespace quorvi
