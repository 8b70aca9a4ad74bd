/*
 * Runs one tunnel session in the foreground. It reads the profile and the optional credentials
 * into start options, then drives a TunnelHost on a GLib context of its own until a status report
 * says disconnected. The event observer prints each event name to `output`. The SIGINT and SIGTERM
 * sources set `stopRequested` and ask the host to stop. The observers and signal sources are all
 * in place before `start` is called. After the loop ends, the exit status comes from the host's
 * last disconnect error and from whether a stop was requested.
 */
#include "tunnel/ForegroundRun.h"

#include <glib-unix.h>

#include <csignal>

#include "ovpn/EventNames.h"
#include "platform/profiles/ProfileValidator.h"
#include "system/FileReading.h"
#include "system/GLibMainQueue.h"
#include "system/JSONReading.h"
#include "tunnel/NetworkFollowing.h"
#include "tunnel/TunnelHost.h"

namespace quorvi::tunnel {
namespace {

// 64 << 10 is 65536 bytes, the most a credentials file may hold.
constexpr std::size_t kMaxCredentialsBytes = 64u << 10;
constexpr const char* kNotARegularFile = "Not a regular file: ";
constexpr const char* kTooLarge = "The file is too large: ";
constexpr const char* kCredentialsNotObject = "The credentials file does not hold a JSON object.";
constexpr const char* kEndedByItself = "The VPN session ended by itself.";

// The file's bytes, or the text that says why not.
Result<std::string> readInput(const std::filesystem::path& path, std::size_t limit) {
    // The read has three outcomes: a failure, an empty value when the path is not a regular file,
    // or the bytes.
    auto read = readChosenFile(path, limit);
    if (!read) return read.failure();
    if (!*read) return Failure{kPosixErrorDomain, 0, kNotARegularFile + path.string()};
    // Bytes beyond `limit` are refused here, with the path named in the text.
    if ((*read)->size() > limit) return Failure{kPosixErrorDomain, 0, kTooLarge + path.string()};
    return std::move(**read);
}

// Builds {"config": profile text, "credentials": object, "reconnect": true}. Without a credentials
// file, "credentials" is an empty object.
Result<nlohmann::json> startOptions(const std::filesystem::path& profile,
                                    const std::optional<std::filesystem::path>& credentialsFile) {
    auto text = readInput(profile, ProfileValidator::kMaximumBytes);
    if (!text) return text.failure();
    nlohmann::json credentials = nlohmann::json::object();
    if (credentialsFile) {
        auto bytes = readInput(*credentialsFile, kMaxCredentialsBytes);
        if (!bytes) return bytes.failure();
        auto parsed = parseJSON(*bytes);
        if (!parsed) return parsed.failure();
        // Valid JSON that is not an object, such as an array or a string, is refused in the JSON
        // domain.
        if (!parsed->is_object()) return Failure{kJSONErrorDomain, 0, kCredentialsNotObject};
        credentials = std::move(*parsed);
    }
    return nlohmann::json{{"config", std::move(*text)}, {"credentials", std::move(credentials)}, {"reconnect", true}};
}

// State shared between `runForeground` and the signal callback. `host` points at a TunnelHost that
// lives only inside the inner block of `runForeground`.
struct Run {
    TunnelHost* host = nullptr;
    GMainLoop* loop = nullptr;
    bool stopRequested = false;
};

// Returns G_SOURCE_CONTINUE, so each later signal flags the stop and calls `stop` again.
gboolean onSignal(gpointer data) {
    auto& run = *static_cast<Run*>(data);
    run.stopRequested = true;
    run.host->stop();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int runForeground(const std::filesystem::path& profile, const std::optional<std::filesystem::path>& credentials,
                  SessionFactory sessions, ProviderFactory providers, std::ostream& output, std::ostream& errors) {
    auto options = startOptions(profile, credentials);
    if (!options) {
        errors << options.failure().description << '\n';
        return 1;
    }

    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    // Stays 1 unless the loop ends with no recorded disconnect error after a requested stop.
    int status = 1;
    {
        GLibMainQueue mainQueue(context);
        TunnelHost host(mainQueue, std::move(sessions), std::move(providers));
        Run run{&host, loop};
        // Flushes after each event, so a reader of `output` sees every line as soon as it happens.
        host.setEventObserver([&](const std::string& name) {
            output << name << '\n';
            if (name == ovpn::event::kConnected) output << kTunnelAddressPrefix << host.tunnelAddress() << '\n';
            output.flush();
        });
        // Only a disconnected status ends the loop; signals only ask the host to stop.
        host.setStatusObserver([&](const tunnelhost::StatusReport& report) {
            if (report.status == TunnelStatus::disconnected) g_main_loop_quit(loop);
        });

        // The sources are kept so they can be destroyed before `run`, their callback data, goes
        // out of scope.
        std::vector<GSource*> signals;
        for (const int signal : {SIGINT, SIGTERM}) {
            GSource* source = g_unix_signal_source_new(signal);
            g_source_set_callback(source, onSignal, &run, nullptr);
            g_source_attach(source, context);
            signals.push_back(source);
        }

        auto watch = followNetwork(host, context);
        // Not following the network is reported, but the session still starts.
        if (!watch) errors << kNetworkNotFollowed << watch.failure().description << '\n';

        // If the start fails, the loop never runs and the status stays 1.
        auto started = host.start(*options);
        if (started) {
            g_main_loop_run(loop);
            // A recorded disconnect error decides the outcome first, even when a stop was
            // requested. Without one, an end that nobody asked for still counts as a failure.
            if (const auto& error = host.lastDisconnectError()) {
                errors << error->description << '\n';
            } else if (!run.stopRequested) {
                errors << kEndedByItself << '\n';
            } else {
                status = 0;
            }
        } else {
            errors << started.failure().description << '\n';
        }
        for (GSource* source : signals) {
            g_source_destroy(source);
            g_source_unref(source);
        }
    }
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    return status;
}

}  // namespace quorvi::tunnel
