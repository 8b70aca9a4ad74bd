/*
 * Keeps tunnel configurations as a JSON array in one file and connects each one to the
 * packet-tunnel host. A shared Store holds the file's folder, the main queue and the host. Every
 * save or load reads the whole file, finds one entry by identifier and, for a save, writes the
 * whole array back; every answer is posted to the main queue. loadAllFromPreferences holds its
 * answer until the host's first status or a timeout, then builds one configuration object per
 * saved entry, each keeping the Store alive and owning a connection that forwards to the host.
 */
#include "system/LinuxTunnelService.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "system/AtomicFile.h"
#include "system/FileReading.h"
#include "system/Folders.h"
#include "system/JSONReading.h"
#include "system/Uuid.h"

namespace quorvi {

namespace {

constexpr const char* kUnreadableText = "The saved VPN configurations could not be read: ";
constexpr const char* kUnwritableText = "The VPN configuration could not be saved: ";
constexpr const char* kRemovedText = "This VPN configuration is no longer saved.";
constexpr const char* kNotTunnelProviderText = "Only packet-tunnel VPN configurations can be saved.";

Failure serviceFailure(int code, std::string description) {
    return Failure{kTunnelServiceErrorDomain, code, std::move(description)};
}

// One configuration as the file keeps it.
struct SavedConfiguration {
    // Ties a saved entry to its configuration object: save replaces the entry with this identifier
    // or appends a new one.
    std::string identifier;
    std::string localizedDescription;
    bool enabled = false;
    bool onDemandEnabled = false;
    // Absent when the configuration has no protocol; the entry then has no "protocol" key at all.
    std::optional<TunnelProtocol> protocol;
};

nlohmann::json toJSON(const SavedConfiguration& saved) {
    nlohmann::json entry = {{"identifier", saved.identifier},
                            {"localizedDescription", saved.localizedDescription},
                            {"enabled", saved.enabled},
                            {"onDemandEnabled", saved.onDemandEnabled}};
    if (const auto& protocol = saved.protocol) {
        nlohmann::json written = {{"serverAddress", protocol->serverAddress},
                                  {"disconnectOnSleep", protocol->disconnectOnSleep}};
        // Optional provider fields are left out rather than written as null, and fromJSON reads a
        // missing key back as absent.
        if (protocol->providerBundleIdentifier) written["providerBundleIdentifier"] = *protocol->providerBundleIdentifier;
        if (protocol->providerConfiguration) written["providerConfiguration"] = *protocol->providerConfiguration;
        entry["protocol"] = std::move(written);
    }
    return entry;
}

// Throws nlohmann::json's own errors for an entry that is not of our form.
SavedConfiguration fromJSON(const nlohmann::json& entry) {
    SavedConfiguration saved;
    // at throws out_of_range for a missing key and get throws type_error for a wrong type; readAll
    // turns either into an unreadable-file failure.
    saved.identifier = entry.at("identifier").get<std::string>();
    saved.localizedDescription = entry.at("localizedDescription").get<std::string>();
    saved.enabled = entry.at("enabled").get<bool>();
    saved.onDemandEnabled = entry.at("onDemandEnabled").get<bool>();
    if (auto found = entry.find("protocol"); found != entry.end()) {
        TunnelProtocol protocol;
        protocol.serverAddress = found->at("serverAddress").get<std::string>();
        protocol.disconnectOnSleep = found->at("disconnectOnSleep").get<bool>();
        if (found->contains("providerBundleIdentifier"))
            protocol.providerBundleIdentifier = found->at("providerBundleIdentifier").get<std::string>();
        if (found->contains("providerConfiguration")) {
            protocol.providerConfiguration = found->at("providerConfiguration");
            // Any JSON value would parse here, so a non-object is refused with the same type error
            // a wrong field type gets.
            if (!protocol.providerConfiguration->is_object())
                throw nlohmann::json::type_error::create(302, "providerConfiguration is not an object", nullptr);
        }
        saved.protocol = std::move(protocol);
    }
    return saved;
}

// The identifier is not copied: the configuration object is already built with it.
void apply(const SavedConfiguration& saved, TunnelConfiguration& configuration) {
    configuration.localizedDescription = saved.localizedDescription;
    configuration.enabled = saved.enabled;
    configuration.onDemandEnabled = saved.onDemandEnabled;
    // An entry without a protocol also clears any protocol the configuration held before.
    configuration.protocolConfiguration = saved.protocol;
}

}  // namespace

// Held through shared_ptr by the service and by every configuration it makes, so each
// configuration keeps the Store alive for as long as it lives itself.
struct LinuxTunnelService::Store : std::enable_shared_from_this<Store> {
    Store(MainQueue& queue, std::filesystem::path folder, PacketTunnelHost& host)
        : queue(queue), folder(std::move(folder)), host(host) {}

    MainQueue& queue;
    std::filesystem::path folder;
    PacketTunnelHost& host;

    std::filesystem::path file() const { return folder / kTunnelConfigurationsFileName; }

    // The saved configurations; a missing file is an empty list. A file that cannot be read
    // fails every read and save, so it is never overwritten.
    Result<std::vector<SavedConfiguration>> readAll() const {
        auto text = readFile(file());
        if (!text) {
            // ENOENT only means nothing was saved yet. Any other read error, e.g. EACCES, fails,
            // so that a later save cannot replace the file with a shorter list.
            if (text.failure() == posixFailure(ENOENT)) return std::vector<SavedConfiguration>{};
            return serviceFailure(kTunnelErrorConfigurationReadWriteFailed, kUnreadableText + text.failure().description);
        }
        auto entries = parseJSON(*text);
        if (!entries) return serviceFailure(kTunnelErrorConfigurationReadWriteFailed, kUnreadableText + entries.failure().description);
        try {
            // A top-level value that is not an array takes the same catch as a malformed entry;
            // one bad entry fails the whole read rather than being skipped.
            if (!entries->is_array()) throw nlohmann::json::type_error::create(302, "the file holds no list", nullptr);
            std::vector<SavedConfiguration> all;
            for (const auto& entry : *entries) all.push_back(fromJSON(entry));
            return all;
        } catch (const nlohmann::json::exception& error) {
            return serviceFailure(kTunnelErrorConfigurationReadWriteFailed, kUnreadableText + jsonFailure(error).description);
        }
    }

    Result<void> writeAll(const std::vector<SavedConfiguration>& all) const {
        nlohmann::json entries = nlohmann::json::array();
        for (const auto& saved : all) entries.push_back(toJSON(saved));
        // The folder is created owner-only first, and the file is written only if that succeeded;
        // either failure gets the unwritable text.
        Result<void> written = createFolders(folder, 0700);
        if (written) written = writeFileAtomically(file(), entries.dump());
        if (!written) return serviceFailure(kTunnelErrorConfigurationReadWriteFailed, kUnwritableText + written.failure().description);
        return {};
    }

    // Reads the saved configurations and hands them to `onDone`, on the main queue.
    void answerAll(std::function<void(Result<TunnelConfigurations>)> onDone);

    template <typename Value>
    void answer(std::function<void(Value)> onDone, Value value) const {
        // Even a result already at hand is posted, so onDone never runs inside the call that asked
        // for it.
        queue.post([onDone = std::move(onDone), value = std::move(value)]() mutable { onDone(std::move(value)); });
    }
};

namespace {

class HostConnection final : public TunnelConnection {
public:
    // owner_ is the configuration that holds this connection as a member, so the reference lives
    // as long as the connection does.
    HostConnection(PacketTunnelHost& host, const TunnelConfiguration& owner) : host_(host), owner_(owner) {}

    TunnelStatus status() const override { return host_.status(); }
    std::optional<std::chrono::system_clock::time_point> connectedDate() const override { return host_.connectedDate(); }
    Result<void> startTunnel(const nlohmann::json& options) override {
        // Without a protocol there is nothing to start; the protocol's kind is checked only when
        // saving, not here.
        if (!owner_.protocolConfiguration) return serviceFailure(kTunnelErrorConfigurationInvalid, kNotTunnelProviderText);
        return host_.start(*owner_.protocolConfiguration, options);
    }
    void stopTunnel() override { host_.stop(); }
    Result<void> sendProviderMessage(const std::string& message, ResponseHandler onResponse) override {
        return host_.sendProviderMessage(message, std::move(onResponse));
    }
    void fetchLastDisconnectError(std::function<void(std::optional<Failure>)> onDone) override {
        host_.fetchLastDisconnectError(std::move(onDone));
    }

private:
    PacketTunnelHost& host_;
    const TunnelConfiguration& owner_;
};

class LinuxTunnelConfiguration final : public TunnelConfiguration {
public:
    LinuxTunnelConfiguration(std::shared_ptr<LinuxTunnelService::Store> store, std::string identifier)
        : store_(std::move(store)), identifier_(std::move(identifier)), connection_(store_->host, *this) {}

    void saveToPreferences(std::function<void(Result<void>)> onDone) override {
        // save runs at once on the caller's thread; only the answer waits for the main queue.
        store_->answer(std::move(onDone), save());
    }

    void loadFromPreferences(std::function<void(Result<void>)> onDone) override {
        store_->answer(std::move(onDone), load());
    }

    TunnelConnection& connection() override { return connection_; }

private:
    Result<void> save() {
        // A protocol of another kind is refused before the file is read; a configuration with no
        // protocol at all can still be saved.
        if (protocolConfiguration && protocolConfiguration->kind != TunnelProtocolKind::tunnelProvider)
            return serviceFailure(kTunnelErrorConfigurationInvalid, kNotTunnelProviderText);
        auto all = store_->readAll();
        // An unreadable file fails the save as well, so it is never replaced.
        if (!all) return all.failure();
        SavedConfiguration mine{identifier_, localizedDescription, enabled, onDemandEnabled, protocolConfiguration};
        auto found = std::find_if(all->begin(), all->end(), [&](const auto& saved) { return saved.identifier == identifier_; });
        // With saved identifiers A and B, saving B replaces the second entry in place and keeps
        // the order; saving a new C appends it, giving A, B, C.
        if (found != all->end()) *found = std::move(mine);
        else all->push_back(std::move(mine));
        return store_->writeAll(*all);
    }

    Result<void> load() {
        auto all = store_->readAll();
        if (!all) return all.failure();
        for (const auto& saved : *all) {
            if (saved.identifier == identifier_) {
                apply(saved, *this);
                return {};
            }
        }
        // An identifier that is not in the file answers the stale code and leaves the
        // configuration's properties as they were.
        return serviceFailure(kTunnelErrorConfigurationStale, kRemovedText);
    }

    std::shared_ptr<LinuxTunnelService::Store> store_;
    std::string identifier_;
    HostConnection connection_;
};

}  // namespace

LinuxTunnelService::LinuxTunnelService(MainQueue& queue, std::filesystem::path settingsFolder, PacketTunnelHost& host)
    : store_(std::make_shared<Store>(queue, std::move(settingsFolder), host)) {}

void LinuxTunnelService::loadAllFromPreferences(std::function<void(Result<TunnelConfigurations>)> onDone) {
    // Whichever comes first, the host's status or the time limit, answers; the other finds
    // nothing left to do. Both run on the main queue.
    auto pending = std::make_shared<std::function<void(Result<TunnelConfigurations>)>>(std::move(onDone));
    // The timer and the status callback each hold a copy of this lambda, and the copies share one
    // pending slot that the first answer empties.
    auto answer = [store = store_, pending] {
        if (*pending) store->answerAll(std::exchange(*pending, nullptr));
    };
    store_->queue.postAfter(kFirstStatusWait, answer);
    // The host may call this on any thread, so it only posts the answer, and the file is read on
    // the main queue.
    store_->host.whenStatusKnown([store = store_, answer] { store->queue.post(answer); });
}

void LinuxTunnelService::Store::answerAll(std::function<void(Result<TunnelConfigurations>)> onDone) {
    // Each configuration built below holds the Store, so shared_from_this needs the Store to be
    // owned by a shared_ptr, as the service's constructor makes it.
    const auto store = shared_from_this();
    auto all = readAll();
    // A read failure answers only the failure; no configurations are built from a file that could
    // not be read whole.
    if (!all) return onDone(all.failure());
    TunnelConfigurations configurations;
    for (const auto& saved : *all) {
        auto configuration = std::make_shared<LinuxTunnelConfiguration>(store, saved.identifier);
        apply(saved, *configuration);
        configurations.push_back(std::move(configuration));
    }
    onDone(std::move(configurations));
}

// The new configuration is not written until saveToPreferences; until then its loadFromPreferences
// answers the stale code.
std::shared_ptr<TunnelConfiguration> LinuxTunnelService::makeConfiguration() {
    // The identifier only tells saved configurations apart; should the random generator fail,
    // a fixed one still names the application's single configuration.
    auto identifier = randomUUID();
    return std::make_shared<LinuxTunnelConfiguration>(store_, identifier ? *identifier : std::string("quorvi-vpn"));
}

}  // namespace quorvi
