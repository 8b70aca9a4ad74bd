// quorvi-vpn-tunneld: the root service that runs the application's VPN tunnel on Linux, or, with
// --connect, one session in the foreground.
#include <glib-unix.h>

#include <csignal>
#include <iostream>
#include <string_view>
#include <vector>

#include "engine/QVOpenVPN.h"
#include "system/GLibMainQueue.h"
#include "tunnel/ForegroundRun.h"
#include "tunnel/HostOptions.h"
#include "tunnel/HostServer.h"
#include "tunnel/NetworkFollowing.h"
#include "tunnel/SocketActivation.h"
#include "tunnel/SystemProvider.h"
#include "tunnel/TunnelHost.h"

namespace {

using namespace quorvi;
using namespace quorvi::tunnel;

gboolean quitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

int serve(const HostOptions& options) {
    if (auto recovered = recoverAfterCrash(options); !recovered) {
        std::cerr << recovered.failure().description << '\n';
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int status = 0;
    {
        GLibMainQueue mainQueue;
        TunnelHost host(mainQueue, protocolSessions(), systemProviders(options));
        std::unique_ptr<HostServer> server;
        AccessRules rules = systemAccessRules(options.accessGroup);
        if (const auto activated = activatedSocket()) {
            server = HostServer::adopt(UniqueFd(*activated), nullptr, host, std::move(rules));
        } else if (auto listening = HostServer::listen(options.socketPath, nullptr, host, std::move(rules))) {
            server = std::move(*listening);
        } else {
            std::cerr << options.socketPath.string() << ": " << listening.failure().description << '\n';
            status = 1;
        }
        auto watch = followNetwork(host, nullptr);
        if (!watch) std::cerr << kNetworkNotFollowed << watch.failure().description << '\n';
        if (server) {
            g_unix_signal_add(SIGINT, quitLoop, loop);
            g_unix_signal_add(SIGTERM, quitLoop, loop);
            g_main_loop_run(loop);
            // A tunnel still up is taken down before the host goes, so its changes are undone.
            if (host.running()) {
                host.setStatusObserver([loop](const tunnelhost::StatusReport& report) {
                    if (report.status == TunnelStatus::disconnected) g_main_loop_quit(loop);
                });
                host.stop();
                // A tunnel whose profile was still being evaluated has ended already, and a
                // quit before the loop runs would be lost.
                if (host.running()) g_main_loop_run(loop);
            }
        }
    }
    g_main_loop_unref(loop);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto options = parseHostOptions(arguments);
    if (!options) {
        std::cerr << options.failure().description << '\n' << kUsage;
        return 2;
    }
    if (options->showUsage) {
        std::cout << kUsage;
        return 0;
    }
    if (options->connectProfile) {
        return runForeground(*options->connectProfile, options->credentialsFile, protocolSessions(),
                             systemProviders(*options), std::cout, std::cerr);
    }
    return serve(*options);
}
