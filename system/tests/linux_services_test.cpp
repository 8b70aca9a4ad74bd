/*
 * Tests the Linux system services against a virtual-time PlainMainQueue and a temporary settings
 * folder. These are LinuxTunnelService, which stores tunnel configurations in a settings file and
 * starts tunnels through a PacketTunnelHost, LinuxSystemExtensions activation, the GTK filter
 * pattern for profile files, and InfoFileBundleInformation reading JSON keys. Asynchronous calls
 * finish only when the queue runs, so the fixture helpers make the call, run the queue until idle
 * and then return the captured result. RecordingHost keeps each start, so tests can compare what
 * reached the host with what the settings file holds.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include <gtk/gtk.h>

#include "system/GtkPanels.h"
#include "system/InfoFileBundleInformation.h"
#include "system/LinuxSystemExtensions.h"
#include "system/LinuxTunnelService.h"
#include "system/PlainMainQueue.h"
#include "system/SocketPacketTunnelHost.h"
#include "system/async/OneShot.h"
#include "system/tests/TemporaryFolder.h"

namespace quorvi {
namespace {

namespace fs = std::filesystem;

using testing::TemporaryFolder;

// A packet-tunnel host that records what the service hands it.
class RecordingHost final : public PacketTunnelHost {
public:
    // Every protocol and option set passed to start, in call order. Once anything has been
    // started, status reports connecting.
    std::vector<std::pair<TunnelProtocol, nlohmann::json>> starts;
    Result<void> start(const TunnelProtocol& protocol, const nlohmann::json& options) override {
        starts.emplace_back(protocol, options);
        return {};
    }
    void stop() override {}
    TunnelStatus status() const override { return starts.empty() ? TunnelStatus::disconnected : TunnelStatus::connecting; }
    std::optional<std::chrono::system_clock::time_point> connectedDate() const override { return std::nullopt; }
    Result<void> sendProviderMessage(const std::string&, TunnelConnection::ResponseHandler) override { return {}; }
    void fetchLastDisconnectError(std::function<void(std::optional<Failure>)> onDone) override { onDone(std::nullopt); }

    // Until `tellStatus`, the status is the placeholder of a host not yet heard from.
    bool statusKnown = true;
    // Callbacks queued by whenStatusKnown while statusKnown is false. tellStatus runs each of them
    // once.
    std::vector<std::function<void()>> statusWaiters;
    void whenStatusKnown(std::function<void()> onKnown) override {
        if (statusKnown) onKnown();
        else statusWaiters.push_back(std::move(onKnown));
    }
    void tellStatus() {
        statusKnown = true;
        // statusKnown is set before the loop and the list is emptied by exchange before any waiter
        // runs. A waiter therefore never runs twice, and a registration made during the loop runs
        // at once instead of changing the vector being iterated.
        for (const auto& waiter : std::exchange(statusWaiters, {})) waiter();
    }
};

class LinuxTunnels : public ::testing::Test {
protected:
    PlainMainQueue queue;
    TemporaryFolder temporary;
    // This is only a path inside the temporary folder. Nothing here creates it; the first save
    // does, and the permission check on the folder relies on that.
    fs::path settings = temporary.path() / "Quorvi VPN";

    // Runs an asynchronous call to its answer. The callback stores the value, runUntilIdle runs
    // whatever the call posted, and the expectation fails if no answer came.
    template <typename T>
    T await(std::function<void(std::function<void(T)>)> call) {
        std::optional<T> result;
        call([&](T value) { result.emplace(std::move(value)); });
        queue.runUntilIdle();
        EXPECT_TRUE(result.has_value());
        return std::move(*result);
    }

    Result<TunnelConfigurations> loadAll(LinuxTunnelService& service) {
        return await<Result<TunnelConfigurations>>([&](auto done) { service.loadAllFromPreferences(done); });
    }

    // Builds a configuration with a provider bundle identifier, server address, provider JSON and
    // a description, marks it enabled and saves it. Tests use it as the single stored entry.
    std::shared_ptr<TunnelConfiguration> savedConfiguration(LinuxTunnelService& service) {
        auto configuration = service.makeConfiguration();
        TunnelProtocol protocol;
        protocol.providerBundleIdentifier = "com.quorvi.vpn.tunnel";
        protocol.serverAddress = "vpn.example.com";
        protocol.providerConfiguration = nlohmann::json{{"profileId", "P1"}};
        configuration->protocolConfiguration = protocol;
        configuration->localizedDescription = "Quorvi VPN";
        configuration->enabled = true;
        EXPECT_TRUE(await<Result<void>>([&](auto done) { configuration->saveToPreferences(done); }).ok());
        return configuration;
    }

    // Reads the whole settings file as text, so a test can search it for values that must never be
    // stored.
    std::string fileText() {
        std::ifstream in(settings / kTunnelConfigurationsFileName);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(LinuxTunnels, SavedConfigurationsComeBackFromAPrivateFile) {
    RecordingHost host;
    LinuxTunnelService service(queue, settings, host);
    // Loading before any save: a missing file gives success with an empty list.
    auto empty = loadAll(service);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty()) << "no file yet is no configurations";

    auto saved = savedConfiguration(service);
    struct stat info {};
    ASSERT_EQ(::stat((settings / kTunnelConfigurationsFileName).c_str(), &info), 0);
    // The permission bits 0600 on the file and 0700 on the folder mean only the owner can read and
    // write the file or enter the folder.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(settings.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    saved->onDemandEnabled = false;
    saved->protocolConfiguration->serverAddress = "other.example.com";
    ASSERT_TRUE(await<Result<void>>([&](auto done) { saved->saveToPreferences(done); }).ok());

    // A second service on the same folder reads the stored file, so the comparisons below check
    // what was written, including that the second save replaced the entry instead of adding one.
    LinuxTunnelService reopened(queue, settings, host);
    auto all = loadAll(reopened);
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all->size(), 1u) << "saving again replaces the entry";
    EXPECT_EQ((*all)[0]->protocolConfiguration, saved->protocolConfiguration);
    EXPECT_EQ((*all)[0]->localizedDescription, "Quorvi VPN");
    EXPECT_TRUE((*all)[0]->enabled);

    (*all)[0]->localizedDescription = "changed in memory";
    // loadFromPreferences overwrites the change made in memory with the stored description.
    ASSERT_TRUE(await<Result<void>>([&](auto done) { (*all)[0]->loadFromPreferences(done); }).ok());
    EXPECT_EQ((*all)[0]->localizedDescription, "Quorvi VPN");
}

// An application just started must not read a tunnel that runs as disconnected: the first
// look-up waits for the host's status, for a bounded time.
TEST_F(LinuxTunnels, ConfigurationsComeOnlyOnceTheHostHasToldItsStatusOrTooLongHasPassed) {
    RecordingHost host;
    LinuxTunnelService service(queue, settings, host);
    savedConfiguration(service);
    // The single answer must arrive both ways: first the host reports its status just before the
    // deadline, then the host stays silent until kFirstStatusWait runs out.
    for (const bool hostAnswers : {true, false}) {
        // The same service is reused each round, so the status is marked unknown again; the first
        // round's tellStatus had set it back to true.
        host.statusKnown = false;
        std::optional<Result<TunnelConfigurations>> answered;
        int answers = 0;
        service.loadAllFromPreferences([&](Result<TunnelConfigurations> all) {
            answered.emplace(std::move(all));
            ++answers;
        });
        queue.runUntilIdle();
        // Virtual time stops 1 ms short of the wait, so the timeout has not fired and only the
        // host's status could have answered.
        queue.advance(kFirstStatusWait - std::chrono::milliseconds(1));
        EXPECT_FALSE(answered.has_value()) << "not before the host's status";
        if (hostAnswers) {
            host.tellStatus();
            queue.runUntilIdle();
        } else {
            queue.advance(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(answered.has_value()) << hostAnswers;
        ASSERT_TRUE(answered->ok()) << hostAnswers;
        EXPECT_EQ((*answered)->size(), 1u) << hostAnswers;
        // drain runs whatever is left, the pending timer or the waiter. The count stays 1, so
        // whichever of status and timeout comes second must not call the callback again.
        queue.drain();
        EXPECT_EQ(answers, 1) << "the later of the two finds nothing left to answer";
    }
}

TEST_F(LinuxTunnels, WithoutAHostAStartIsRefusedAndNothingIsWrittenOfIt) {
    const auto socket = temporary.path() / "tunnel.sock";
    // Nothing in this test listens on this socket path, so the start is refused with the failure
    // that names the socket.
    SocketPacketTunnelHost host(socket);
    LinuxTunnelService service(queue, settings, host);
    auto configuration = savedConfiguration(service);
    auto started = configuration->connection().startTunnel({{"config", "remote secret.example.com"},
                                                           {"credentials", {{"password", "s3cret"}}}});
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.failure(), noTunnelHostFailure(socket));
    EXPECT_EQ(configuration->connection().status(), TunnelStatus::disconnected);
    EXPECT_FALSE(configuration->connection().sendProviderMessage("stats", [](auto) {}).ok());
    // The password from the refused start's options must not reach the settings file.
    EXPECT_EQ(fileText().find("s3cret"), std::string::npos);
}

TEST_F(LinuxTunnels, AHostReceivesTheStartButTheFileNeverHoldsTheOptions) {
    RecordingHost host;
    LinuxTunnelService service(queue, settings, host);
    auto configuration = savedConfiguration(service);
    const nlohmann::json options = {{"config", "remote secret.example.com"}, {"credentials", {{"password", "s3cret"}}}};
    ASSERT_TRUE(configuration->connection().startTunnel(options).ok());
    ASSERT_EQ(host.starts.size(), 1u);
    // The host receives the saved protocol and exactly the options it was given.
    EXPECT_EQ(host.starts[0].first, *configuration->protocolConfiguration);
    EXPECT_EQ(host.starts[0].second, options);
    EXPECT_EQ(configuration->connection().status(), TunnelStatus::connecting);
    ASSERT_TRUE(await<Result<void>>([&](auto done) { configuration->saveToPreferences(done); }).ok());
    // Saving after a start shows the options were not kept on the configuration: neither the
    // password nor the config text appears in the file.
    EXPECT_EQ(fileText().find("s3cret"), std::string::npos);
    EXPECT_EQ(fileText().find("remote"), std::string::npos);
}

TEST_F(LinuxTunnels, AnUnreadableFileFailsAndIsNeverOverwritten) {
    fs::create_directories(settings);
    // "enabled" is written as a string, which the load must reject with the read-write error code
    // of the tunnel domain.
    std::ofstream(settings / kTunnelConfigurationsFileName) << R"([{"identifier":"x","enabled":"yes"}])";
    const std::string before = fileText();
    RecordingHost host;
    LinuxTunnelService service(queue, settings, host);
    auto all = loadAll(service);
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.failure().domain, kTunnelServiceErrorDomain);
    EXPECT_EQ(all.failure().code, kTunnelErrorConfigurationReadWriteFailed);

    auto configuration = service.makeConfiguration();
    // After a failed load the save is refused and the file keeps its exact text, so settings that
    // could not be read are not replaced by a new entry.
    auto saved = await<Result<void>>([&](auto done) { configuration->saveToPreferences(done); });
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(fileText(), before);
}

TEST(LinuxSystemExtensions, EveryActivationFinishesAsCompleted) {
    struct Delegate final : SystemExtensionRequestDelegate {
        std::vector<int> results;
        ReplacementAction actionForReplacingExtension(SystemExtensionRequest&, const std::string&, const std::string&) override {
            return ReplacementAction::replace;
        }
        void requestNeedsUserApproval(SystemExtensionRequest&) override { results.push_back(-1); }
        void requestDidFinish(SystemExtensionRequest&, int result) override { results.push_back(result); }
        void requestDidFail(SystemExtensionRequest&, const Failure&) override { results.push_back(-2); }
    } delegate;
    PlainMainQueue queue;
    LinuxSystemExtensions extensions(queue);
    auto request = std::make_shared<SystemExtensionRequest>("com.quorvi.vpn.tunnel");
    request->setDelegate(&delegate);
    extensions.submit(request);
    // Submitting only posts the outcome, so the delegate hears nothing before the queue runs.
    EXPECT_TRUE(delegate.results.empty()) << "callbacks arrive on the main queue";
    queue.runUntilIdle();
    // The delegate records -1 for a needed approval and -2 for a failure. A single completed code
    // means this activation finished without taking either path.
    EXPECT_EQ(delegate.results, std::vector<int>{kSystemExtensionCompleted});

    auto detached = std::make_shared<SystemExtensionRequest>("com.quorvi.vpn.tunnel");
    detached->setDelegate(&delegate);
    extensions.submit(detached);
    // The delegate is cleared after submit but before the queue runs, so the posted result finds
    // no delegate and the count stays at one.
    detached->setDelegate(nullptr);
    queue.runUntilIdle();
    EXPECT_EQ(delegate.results.size(), 1u) << "a detached request reaches nobody";
}

TEST(GtkPanels, TheProfileFilterShowsOvpnFilesInAnyLetterCase) {
    GtkFileFilter* filter = gtk_file_filter_new();
    // The new filter starts with a floating reference. ref_sink takes it over, so the unref at the
    // end releases the filter.
    g_object_ref_sink(filter);
    // The cases show the pattern matches the extension in any letter mix, and only at the end of
    // the name.
    gtk_file_filter_add_pattern(filter, anyCaseExtensionPattern("ovpn").c_str());
    struct Case {
        const char* name;
        bool shown;
    };
    const Case cases[] = {
        {"office.ovpn", true},      {"Office.OVPN", true},      {"home.Ovpn", true},  {"a.b.oVpN", true},
        {"office.ovpn.txt", false}, {"office.ovp", false},      {"officeovpn", false}, {"office.conf", false},
    };
    for (const auto& c : cases) {
        GtkFileFilterInfo info{};
        // Only the display name is filled in and flagged in contains, which is all a name pattern
        // looks at.
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = c.name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, c.shown) << c.name;
    }
    g_object_unref(filter);
}

TEST(InfoFileBundleInformation, ReadsTheInstalledKeysAndToleratesABrokenFile) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "Info.json";
    std::ofstream(file) << R"({"QVUseSystemExtension":true,"CFBundleShortVersionString":"0.1.3"})";
    InfoFileBundleInformation info(file);
    EXPECT_EQ(info.value("QVUseSystemExtension"), nlohmann::json(true));
    EXPECT_EQ(info.value("CFBundleShortVersionString"), nlohmann::json("0.1.3"));
    EXPECT_EQ(info.value("QVProviderBundleIdentifier"), std::nullopt);

    // An empty file, a top-level array and truncated JSON each give no value, and so does a
    // missing file below.
    for (const char* broken : {"", "[1]", "{\"QVUseSystemExtension\":"}) {
        std::ofstream(file) << broken;
        EXPECT_EQ(InfoFileBundleInformation(file).value("QVUseSystemExtension"), std::nullopt) << broken;
    }
    EXPECT_EQ(InfoFileBundleInformation(folder.path() / "missing.json").value("x"), std::nullopt);
}

TEST(InfoFileBundleInformation, TheBuildInstallsTheApplicationsKeys) {
    // Reads the Info.json under QV_BINARY_DIR rather than a file written by the test, so these
    // values are the ones the build put there.
    InfoFileBundleInformation info(fs::path(QV_BINARY_DIR) / "share/quorvi-vpn/Info.json");
    EXPECT_EQ(info.value("CFBundleShortVersionString"), nlohmann::json("0.1.4"));
    EXPECT_EQ(info.value("QVProviderBundleIdentifier"), nlohmann::json("com.quorvi.vpn.tunnel"));
    EXPECT_EQ(info.value("QVUseSystemExtension"), nlohmann::json(false));
}

}  // namespace
}  // namespace quorvi
