// qv-platform: the platform layer on a plain main loop, for integration tests and for trying
// requests by hand. Reads one JSON request per line on standard input, sends it through
// platform_request and prints each response on its own line as it arrives. System services are
// the test doubles, scripted by the flags below; the settings file and user defaults are real
// files in the chosen settings folder. With --tunnel-socket the tunnel service is the real one,
// talking to a packet-tunnel host, and the loop runs on real time: the host's tunnel takes real
// seconds, which the virtual clock of the plain loop would skip.
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformRequest.h"
#include "platform/connection/VPNController.h"
#include "platform/entry/ProcessEntry.h"
#include "system/AlertsDouble.h"
#include "system/ApplicationDouble.h"
#include "system/BundleInformationDouble.h"
#include "system/InfoFileBundleInformation.h"
#include "system/InstalledBundleResources.h"
#include "system/JSONFileUserDefaults.h"
#include "system/GLibMainQueue.h"
#include "system/KeychainDouble.h"
#include "system/LinuxTunnelService.h"
#include "system/LoginItemsDouble.h"
#include "system/PanelsDouble.h"
#include "system/PlainMainQueue.h"
#include "system/SecretServiceKeychain.h"
#include "system/SocketPacketTunnelHost.h"
#include "system/SystemExtensionsDouble.h"
#include "system/TunnelServiceDouble.h"
#include "system/UpdateFrameworkDouble.h"
#include "system/WorkspaceDouble.h"

namespace quorvi {
namespace {

// This help text is printed for --help and after every argument error. It also documents the input
// line format that handleLine in main reads.
constexpr const char* kUsage = R"(Usage: qv-platform --settings DIR [options] < requests

Runs the platform layer on a plain main loop. Each input line is one JSON request
{"method": ..., "params": {...}}; each response is printed on its own line as it arrives.
Lines starting with "!" drive the update framework instead:
  !postpone        the framework asks to postpone its relaunch (prints "update: relaunched"
                   on standard error once the relaunch goes ahead)
  !will-relaunch   the framework is about to relaunch
  !abort           the framework aborts its update

Options:
  --settings DIR         settings folder: profiles.json goes to "DIR/Quorvi VPN", user defaults to
                         DIR/defaults.json (required)
  --keychain KIND        "memory" (default) or "secret-service" (the desktop's keyring)
  --alert-button N       the answer to every alert: 1000 first button (default), 1001 second
  --choose-file PATH     the open panel chooses PATH (default: the user cancels)
  --save-to PATH         the save panel chooses PATH (default: the user cancels)
  --home DIR             the user's home folder (default: DIR/home of --settings)
  --tunnel ID:STATUS     a saved configuration of this application's extension for profile ID,
                         its connection in STATUS (disconnected, connecting, connected,
                         reasserting, disconnecting); may be repeated
  --tunnel-stops         saved tunnels stop when asked (default)
  --tunnel-never-stops   saved tunnels stay "disconnecting" when asked to stop
  --tunnel-socket PATH   the real tunnel service, its packet-tunnel host answering at PATH
                         (quorvi-vpn-tunneld --socket PATH); the loop runs on real time, and at
                         the end of the input it runs on until every request has its response;
                         --tunnel, --tunnel-stops and --tunnel-never-stops do not apply
  --update-cannot-check  the update framework reports that it cannot check now
  --update-automatic     the update framework's automatic checks start switched on
  --login-item-fails     registering and unregistering the login item fail
  --info KEY=JSON        an information key (repeatable); without any, the installed Info.json
  --resources DIR        the bundle resources folder (default: the installed data folder)
  --help                 this text
)";

// Maps a --tunnel status word to its TunnelStatus. Any other word gives nullopt, which main
// reports as a malformed ID:STATUS. The table also accepts "invalid", which the help text does not
// list.
std::optional<TunnelStatus> statusNamed(const std::string& name) {
    const std::pair<const char*, TunnelStatus> names[] = {
        {"disconnected", TunnelStatus::disconnected}, {"connecting", TunnelStatus::connecting},
        {"connected", TunnelStatus::connected},       {"reasserting", TunnelStatus::reasserting},
        {"disconnecting", TunnelStatus::disconnecting}, {"invalid", TunnelStatus::invalid},
    };
    for (const auto& [text, status] : names) {
        if (name == text) return status;
    }
    return std::nullopt;
}

// Prints the message and the usage to standard error and returns exit status 2, so main can return
// the result directly.
int fail(const std::string& message) {
    std::cerr << "qv-platform: " << message << "\n" << kUsage;
    return 2;
}

// The loop of --tunnel-socket: the GLib main loop, reading standard input as it arrives.
class RealTimeLoop {
public:
    // The loop is made with a null context, so it runs on GLib's default main context. handleLine_
    // receives each complete input line without its newline.
    explicit RealTimeLoop(std::function<void(const std::string& line)> handleLine)
        : handleLine_(std::move(handleLine)), loop_(g_main_loop_new(nullptr, FALSE)) {}
    ~RealTimeLoop() { g_main_loop_unref(loop_); }

    // Runs until the input has ended and every request has had its response.
    void run() {
        // HUP and ERR are watched along with IN, so a closed or failed standard input still wakes
        // the callback, whose read then reports the end.
        g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), readInput, this);
        g_main_loop_run(loop_);
    }
    // requestSent and responded keep waiting_ equal to the number of requests still without a
    // response.
    void requestSent() { ++waiting_; }
    void responded() {
        --waiting_;
        quitWhenDone();
    }

private:
    static gboolean readInput(gint fd, GIOCondition, gpointer data) {
        auto& self = *static_cast<RealTimeLoop*>(data);
        char buffer[65536];
        // A read returns at most 64 KiB and may stop mid-line, so the bytes go into partial_
        // before lines are split.
        const auto received = ::read(fd, buffer, sizeof(buffer));
        // An interrupted read is tried again on the next wake-up instead of being taken as the end
        // of input.
        if (received < 0 && errno == EINTR) return G_SOURCE_CONTINUE;
        // Zero bytes or any other read error ends the input. The loop still keeps running while
        // responses are pending.
        if (received <= 0) {
            self.ended_ = true;
            self.quitWhenDone();
            return G_SOURCE_REMOVE;
        }
        self.partial_.append(buffer, static_cast<std::size_t>(received));
        // Each complete line is cut out together with its newline and handed on. Text after the
        // last newline stays in partial_ for the next read.
        for (auto newline = self.partial_.find('\n'); newline != std::string::npos; newline = self.partial_.find('\n')) {
            const std::string line = self.partial_.substr(0, newline);
            self.partial_.erase(0, newline + 1);
            self.handleLine_(line);
        }
        return G_SOURCE_CONTINUE;
    }
    void quitWhenDone() {
        // Both conditions are needed. Quitting at end of input alone would drop responses still on
        // their way, and quitting whenever nothing is waiting would stop between input lines.
        if (ended_ && waiting_ == 0) g_main_loop_quit(loop_);
    }

    std::function<void(const std::string& line)> handleLine_;
    GMainLoop* loop_;
    // Holds the bytes read after the last newline until their line is complete.
    std::string partial_;
    bool ended_ = false;
    int waiting_ = 0;
};

// `context` is the real-time loop, or null on the plain loop.
void printResponse(void* context, const char* response) {
    // endl flushes, so each response can be read as soon as it is printed.
    std::cout << response << std::endl;
    // Marks one waiting request as answered, which may quit the real-time loop.
    if (context) static_cast<RealTimeLoop*>(context)->responded();
}

}  // namespace
}  // namespace quorvi

int main(int argc, char** argv) {
    using namespace quorvi;
    // Arguments are scanned in order. A flag that takes a value consumes the following argument
    // through next().
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<std::filesystem::path> settings, home, resourcesFolder;
    std::string keychainKind = "memory";
    // Known before anything is made, since every service is made on the queue it picks.
    const bool realTime = std::find(args.begin(), args.end(), "--tunnel-socket") != args.end();
    PlainMainQueue plainQueue;
    GLibMainQueue realTimeQueue;
    // Both queues are constructed, but only the chosen one is given to the services. The plain
    // queue is drained by hand after each input line below.
    MainQueue& queue = realTime ? static_cast<MainQueue&>(realTimeQueue) : plainQueue;
    std::optional<std::filesystem::path> tunnelSocket;
    AlertsDouble alerts(queue);
    PanelsDouble panels(queue);
    TunnelServiceDouble tunnels(queue);
    SystemExtensionsDouble extensions(queue);
    UpdateFrameworkDouble updates;
    LoginItemsDouble loginItems(queue);
    ApplicationDouble application;
    WorkspaceDouble workspace;
    BundleInformationDouble infoKeys;
    // --tunnel entries are collected and only saved after parsing ends. That way
    // --tunnel-never-stops applies wherever it appears.
    std::vector<std::pair<std::string, TunnelStatus>> savedTunnels;
    bool tunnelsStop = true;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Returns the following argument and moves i past it, or returns nullopt when the flag is
        // the last argument.
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (flag == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (flag == "--tunnel-stops") {
            tunnelsStop = true;
        } else if (flag == "--tunnel-never-stops") {
            tunnelsStop = false;
        } else if (flag == "--update-cannot-check") {
            updates.canCheck = false;
        } else if (flag == "--update-automatic") {
            updates.automatic = true;
        } else if (flag == "--login-item-fails") {
            // Both registering and unregistering the login item fail with EPERM.
            loginItems.registerFailure = loginItems.unregisterFailure = posixFailure(EPERM);
        } else {
            auto value = next();
            if (!value) return fail(flag + " needs a value");
            if (flag == "--settings") settings = *value;
            else if (flag == "--keychain") keychainKind = *value;
            else if (flag == "--alert-button") alerts.defaultAnswer = std::atoi(value->c_str());
            else if (flag == "--choose-file") panels.chosenFile = *value;
            else if (flag == "--save-to") panels.saveLocation = *value;
            else if (flag == "--home") home = *value;
            else if (flag == "--resources") resourcesFolder = *value;
            else if (flag == "--tunnel-socket") tunnelSocket = *value;
            else if (flag == "--tunnel") {
                // The last colon splits ID from STATUS, so an ID may itself contain colons. For
                // example, a:b:connected saves profile a:b as connected.
                const auto colon = value->rfind(':');
                auto status = colon == std::string::npos ? std::nullopt : statusNamed(value->substr(colon + 1));
                if (!status) return fail("--tunnel needs ID:STATUS");
                savedTunnels.emplace_back(value->substr(0, colon), *status);
            } else if (flag == "--info") {
                // The first = splits KEY from JSON, so the JSON may itself contain = signs. For
                // example, A=1 sets key A to the number 1. With no = the whole value is parsed but
                // then rejected.
                const auto equals = value->find('=');
                auto json = nlohmann::json::parse(value->substr(equals == std::string::npos ? 0 : equals + 1), nullptr,
                                                  false);
                if (equals == std::string::npos || json.is_discarded()) return fail("--info needs KEY=JSON");
                // If a key is repeated, the last value wins.
                infoKeys.keys[value->substr(0, equals)] = json;
            } else {
                return fail("unknown option " + flag);
            }
        }
    }
    // --settings is checked only after every flag has been read.
    if (!settings) return fail("--settings is required");
    if (keychainKind != "memory" && keychainKind != "secret-service") return fail("unknown keychain " + keychainKind);

    ::setenv("XDG_DATA_HOME", std::filesystem::absolute(*settings).c_str(), 1);
    // Without --home, the home folder is the home folder inside the settings folder.
    workspace.home = home.value_or(*settings / "home");
    // Each --tunnel becomes a saved configuration of the default provider, with a provider
    // configuration that names the profile as profileId.
    for (const auto& [profileId, status] : savedTunnels) {
        TunnelProtocol protocol;
        protocol.providerBundleIdentifier = kDefaultProviderID;
        protocol.serverAddress = "vpn.example.com";
        protocol.providerConfiguration = nlohmann::json{{"profileId", profileId}};
        auto& connection = tunnels.addSaved(protocol)->connectionDouble();
        connection.setStatus(status);
        // With --tunnel-never-stops, a stop request leaves the connection at disconnecting.
        if (!tunnelsStop) connection.statusesAfterStop = {TunnelStatus::disconnecting};
    }

    KeychainDouble memoryKeychain;
    SecretServiceKeychain secretService;
    // Both keychains are constructed, but only the selected one is installed.
    Keychain& keychain = keychainKind == "memory" ? static_cast<Keychain&>(memoryKeychain) : secretService;
    InfoFileBundleInformation installedInfo(applicationDataFolder() / "Info.json");
    // Any --info key replaces the installed Info.json completely; the two sources are not merged.
    const BundleInformation& bundle =
        infoKeys.keys.empty() ? static_cast<const BundleInformation&>(installedInfo) : infoKeys;
    InstalledBundleResources resources(resourcesFolder.value_or(applicationDataFolder()));
    JSONFileUserDefaults defaults(*settings / "defaults.json");

    std::optional<SocketPacketTunnelHost> tunnelHost;
    std::optional<LinuxTunnelService> hostTunnels;
    if (tunnelSocket) {
        tunnelHost.emplace(*tunnelSocket);
        // The real tunnel service keeps its files in a folder inside the absolute settings folder
        // and talks to the host at the given socket.
        hostTunnels.emplace(queue, std::filesystem::absolute(*settings) / "Quorvi VPN", *tunnelHost);
    }
    // Without --tunnel-socket the scripted double is used. The --tunnel flags only take effect in
    // that case.
    TunnelService& tunnelService = hostTunnels ? static_cast<TunnelService&>(*hostTunnels) : tunnels;

    // All services are installed together before the first request. The objects live in main's
    // frame for the whole run.
    installPlatformServices(PlatformServices{queue, keychain, tunnelService, extensions, bundle, resources, defaults,
                                             alerts, panels, workspace, application, loginItems, updates});

    // Counts the relaunches already printed, so each relaunch the update framework reports is
    // printed exactly once, however many lines pass.
    int relaunchesReported = 0;
    auto reportRelaunches = [&] {
        for (; relaunchesReported < updates.relaunches; ++relaunchesReported) std::cerr << "update: relaunched" << std::endl;
    };
    // Sends one input line on; `loop` is the real-time loop, or null on the plain loop.
    auto handleLine = [&](const std::string& line, RealTimeLoop* loop) {
        // Blank lines are skipped and send no request.
        if (line.empty()) return;
        if (line[0] == '!') {
            const std::string event = line.substr(1);
            bool delivered = false;
            // Each event returns whether the update framework took it. If not, a note goes to
            // standard error.
            if (event == "postpone") delivered = updates.postponeRelaunch().has_value();
            else if (event == "will-relaunch") delivered = updates.willRelaunch();
            else if (event == "abort") delivered = updates.abort(Failure{"update", 1, "The update was aborted."});
            else std::cerr << "qv-platform: unknown event " << event << std::endl;
            if (!delivered) std::cerr << "qv-platform: the updater has not started yet" << std::endl;
        } else {
            // The request is counted before sending, so a response delivered during the call is
            // matched against a count that already includes it.
            if (loop) loop->requestSent();
            platform_request(line.c_str(), loop, printResponse);
        }
    };

    if (realTime) {
        // The handler captures the loop by reference. Lines only arrive once run() starts, by
        // which time the loop is fully built.
        RealTimeLoop loop([&](const std::string& line) {
            handleLine(line, &loop);
            reportRelaunches();
        });
        loop.run();
        // run() returns only once the input has ended and every request has its response.
        return 0;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        handleLine(line, nullptr);
        // Draining after every line finishes that line's queued work on the plain queue before the
        // next line is read.
        plainQueue.drain();
        reportRelaunches();
    }
    plainQueue.drain();
    return 0;
}
