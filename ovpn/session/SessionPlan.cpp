#include "ovpn/session/SessionPlan.h"

#include <algorithm>
#include <charconv>
#include <random>

#include "ovpn/ClientAPI.h"

namespace ovpn::session {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::optional<std::uint64_t> number(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::chrono::seconds> seconds(const ProfileOption& option, std::size_t index = 0) {
    if (option.args.size() <= index) return std::nullopt;
    const auto value = number(option.args[index]);
    if (!value || *value > 365ull * 24 * 3600) return std::nullopt;
    return std::chrono::seconds(*value);
}

}  // namespace

PlanReading readSessionPlan(const OptionList& options) {
    PlanReading reading;
    SessionPlan& plan = reading.plan;
    auto refuse = [&](std::string event, std::string what) {
        if (reading.unsupported.empty()) {
            reading.unsupported = std::move(event);
            reading.why = std::move(what);
        }
    };

    const RemoteList remotes = readRemotes(options);
    // The evaluation that every connect passes first refuses such a profile already.
    if (!remotes.problems.empty()) refuse(ClientAPI::kConfigErrorStatus, problemText(remotes.problems.front()));
    for (const ProfileOption& option : options.options) {
        const std::string& name = option.name;
        if (name == "connect-retry") {
            if (const auto value = seconds(option)) plan.connectRetry = *value;
        } else if (name == "server-poll-timeout" || name == "connect-timeout") {
            if (const auto value = seconds(option); value && value->count() > 0) plan.serverPollTimeout = *value;
        } else if (name == "tls-auth" || name == "tls-crypt" || name == "tls-crypt-v2") {
            if (option.inlineBlock) {
                plan.protection = name == "tls-auth"    ? ControlProtection::tlsAuth
                                  : name == "tls-crypt" ? ControlProtection::tlsCrypt
                                                        : ControlProtection::tlsCryptV2;
                plan.protectionKey = option.args.empty() ? std::string() : option.args[0];
            } else if (option.args.empty() || option.args[0] != "[inline]") {
                refuse("UNSUPPORTED_FEATURE", name + " with a key file outside the profile");
            } else if (name == "tls-auth" && option.args.size() > 1) {
                if (const auto value = number(option.args[1]); value && *value <= 1) plan.keyDirection = static_cast<int>(*value);
            }
        } else if (name == "key-direction" && !option.args.empty()) {
            if (const auto value = number(option.args[0]); value && *value <= 1) plan.keyDirection = static_cast<int>(*value);
        } else if (name == "auth" && !option.args.empty()) {
            plan.authDigest = option.args[0];
        } else if ((name == "data-ciphers" || name == "ncp-ciphers") && !option.args.empty()) {
            plan.dataCiphers.clear();
            std::string list = option.args[0];
            std::size_t start = 0;
            while (start <= list.size()) {
                const std::size_t end = std::min(list.find(':', start), list.size());
                if (end > start) plan.dataCiphers.push_back(list.substr(start, end - start));
                start = end + 1;
            }
        } else if (name == "cipher" && !option.args.empty()) {
            plan.fallbackCipher = option.args[0];
        } else if (name == "data-ciphers-fallback" && !option.args.empty()) {
            plan.fallbackCipher = option.args[0];
        } else if (name == "auth-user-pass") {
            plan.userPassword = true;
        } else if (name == "static-challenge") {
            plan.staticChallenge = true;
            plan.staticChallengeEcho = option.args.size() > 1 && option.args[1] == "1";
        } else if (name == "reneg-sec") {
            if (const auto value = seconds(option)) plan.renegotiateAfter = *value;
        } else if (name == "reneg-bytes" && !option.args.empty()) {
            plan.renegotiateBytes = number(option.args[0]).value_or(0);
        } else if (name == "reneg-pkts" && !option.args.empty()) {
            plan.renegotiatePackets = number(option.args[0]).value_or(0);
        } else if (name == "ping") {
            if (const auto value = seconds(option)) plan.ping = *value;
        } else if (name == "ping-restart") {
            if (const auto value = seconds(option)) plan.pingRestart = *value;
        } else if (name == "keepalive") {
            if (const auto a = seconds(option, 0), b = seconds(option, 1); a && b) {
                plan.ping = *a;
                plan.pingRestart = *b;
            }
        } else if (name == "hand-window") {
            if (const auto value = seconds(option); value && value->count() > 0) plan.handshakeWindow = *value;
        } else if (name == "tun-mtu" && !option.args.empty()) {
            if (const auto value = number(option.args[0]); value && *value >= 576 && *value <= 65535) {
                plan.tunMtu = static_cast<int>(*value);
            }
        } else if (name == "explicit-exit-notify") {
            plan.explicitExitNotify = true;
        } else if ((name == "dev" || name == "dev-type") && !option.args.empty() && lower(option.args[0]).rfind("tap", 0) == 0) {
            refuse("UNSUPPORTED_FEATURE", "a tap (Ethernet) device");
        } else if (name == "fragment" || name == "socks-proxy" || name == "http-proxy" || name == "pkcs11-id" ||
                   name == "pkcs11-providers" || name == "management-external-key" ||
                   name == "management-external-cert" || name == "secret" || name == "mssfix-tap") {
            refuse("UNSUPPORTED_FEATURE", name);
        }
    }

    plan.remotes = remotes.remotes;
    if (remotes.random) std::shuffle(plan.remotes.begin(), plan.remotes.end(), std::mt19937(std::random_device{}()));
    if (plan.remotes.empty() && reading.unsupported.empty()) {
        reading.unsupported = "TRANSPORT_ERROR";
        reading.why = "the profile names no server";
    }
    return reading;
}

}  // namespace ovpn::session
