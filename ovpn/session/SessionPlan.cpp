/*
 * Turns a parsed profile's option list into a SessionPlan. Remotes are read first, and any problem
 * among them refuses the whole profile. Each option is then checked, in profile order, against the
 * refusal rules and, if the readers table has its name, applied to the plan. Readers write either
 * plan fields or the nested channel settings through pointer-to-member templates. For most options
 * a later line overwrites an earlier one. The result holds either the plan or an event name and
 * reason why the profile cannot run.
 */
#include "ovpn/session/SessionPlan.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string_view>

#include "ovpn/ClientAPI.h"

#include "ovpn/EventNames.h"

namespace ovpn::session {
namespace {

// One year; any larger number of seconds reads as no value at all.
constexpr std::uint64_t kMaxSeconds = 365ull * 24 * 3600;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Only a whole string of decimal digits reads: "30" gives 30, while "30s", "-1", "" or anything
// above the uint64 range give nullopt, because from_chars must consume every character and
// succeed.
std::optional<std::uint64_t> number(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A missing argument at index, unreadable text, or more than kMaxSeconds all give nullopt.
std::optional<std::chrono::seconds> seconds(const ProfileOption& option, std::size_t index = 0) {
    if (option.args.size() <= index) return std::nullopt;
    const auto value = number(option.args[index]);
    if (!value || *value > kMaxSeconds) return std::nullopt;
    return std::chrono::seconds(*value);
}

// A field of the plan, or of the channel's settings in it.
template <typename T>
T& member(SessionPlan& plan, T SessionPlan::*field) {
    return plan.*field;
}

// Overload resolution on the member pointer's class lets one reader template write either a
// SessionPlan field or a field of plan.channel.
template <typename T>
T& member(SessionPlan& plan, T ChannelSettings::*field) {
    return plan.channel.*field;
}

// A value the plan cannot read keeps the one it had, as if the option were not there.
template <auto field>
void secondsInto(SessionPlan& plan, const ProfileOption& option) {
    if (const auto value = seconds(option)) member(plan, field) = *value;
}

// For the waits that must not be zero.
template <auto field>
void positiveSecondsInto(SessionPlan& plan, const ProfileOption& option) {
    // Zero is treated like unreadable text, so the previous value stays.
    if (const auto value = seconds(option); value && value->count() > 0) member(plan, field) = *value;
}

// A count that does not read is 0: never.
template <auto field>
void countInto(SessionPlan& plan, const ProfileOption& option) {
    // Unlike the seconds readers, unreadable text overwrites the field with 0 rather than keeping
    // the old value; only a missing argument leaves it as it was.
    if (!option.args.empty()) member(plan, field) = number(option.args[0]).value_or(0);
}

template <auto field>
void textInto(SessionPlan& plan, const ProfileOption& option) {
    if (!option.args.empty()) member(plan, field) = option.args[0];
}

void keyDirection(SessionPlan& plan, const std::string& text) {
    // Only 0 or 1 is taken; "2" or "x" leaves the direction as it was.
    if (const auto value = number(text); value && *value <= 1) plan.keyDirection = static_cast<int>(*value);
}

// The key is the inline block's; a `tls-auth [inline] 1` line only adds the key direction.
void protection(SessionPlan& plan, const ProfileOption& option) {
    // With an inline block, the option name picks the method, and every name besides tls-auth and
    // tls-crypt falls to tlsCryptV2. The key text is the first argument, or empty when there is
    // none.
    if (option.inlineBlock) {
        plan.protection = option.name == "tls-auth"    ? ControlProtection::tlsAuth
                          : option.name == "tls-crypt" ? ControlProtection::tlsCrypt
                                                       : ControlProtection::tlsCryptV2;
        plan.protectionKey = option.args.empty() ? std::string() : option.args[0];
    } else if (option.name == "tls-auth" && option.args.size() > 1 && option.args[0] == "[inline]") {
        keyDirection(plan, option.args[1]);
    }
}

void dataCiphers(SessionPlan& plan, const ProfileOption& option) {
    if (option.args.empty()) return;
    plan.dataCiphers.clear();
    const std::string& list = option.args[0];
    std::size_t start = 0;
    // Splits on ':' and skips empty pieces, so "AES-256-GCM::CHACHA20-POLY1305:" gives two
    // entries. The last find returns npos, which is clamped to size and then moves start past
    // size, ending the loop. A list of only colons leaves dataCiphers empty.
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start) plan.dataCiphers.push_back(list.substr(start, end - start));
        start = end + 1;
    }
}

using Reader = std::function<void(SessionPlan&, const ProfileOption&)>;

// What each option the connection follows sets in the plan. The remotes have a reader of their
// own; every other option is left to the layers that read it (TLS, peer information) or has no
// use in this client.
const std::map<std::string, Reader, std::less<>>& readers() {
    static const std::map<std::string, Reader, std::less<>> table = {
        {"connect-retry", secondsInto<&SessionPlan::connectRetry>},
        {"server-poll-timeout", positiveSecondsInto<&ChannelSettings::serverPollTimeout>},
        {"connect-timeout", positiveSecondsInto<&ChannelSettings::serverPollTimeout>},
        {"tls-auth", protection},
        {"tls-crypt", protection},
        {"tls-crypt-v2", protection},
        {"key-direction", [](SessionPlan& p, const ProfileOption& o) {
             if (!o.args.empty()) keyDirection(p, o.args[0]);
         }},
        {"auth", textInto<&ChannelSettings::authDigest>},
        {"data-ciphers", dataCiphers},
        {"ncp-ciphers", dataCiphers},
        {"cipher", textInto<&SessionPlan::fallbackCipher>},
        {"data-ciphers-fallback", textInto<&SessionPlan::fallbackCipher>},
        {"auth-user-pass", [](SessionPlan& p, const ProfileOption&) { p.userPassword = true; }},
        {"static-challenge", [](SessionPlan& p, const ProfileOption& o) {
             p.staticChallenge = true;
             p.staticChallengeEcho = o.args.size() > 1 && o.args[1] == "1";
         }},
        {"reneg-sec", secondsInto<&ChannelSettings::renegotiateAfter>},
        {"reneg-bytes", countInto<&ChannelSettings::renegotiateBytes>},
        {"reneg-pkts", countInto<&ChannelSettings::renegotiatePackets>},
        {"ping", secondsInto<&ChannelSettings::ping>},
        {"ping-restart", secondsInto<&ChannelSettings::pingRestart>},
        {"keepalive", [](SessionPlan& p, const ProfileOption& o) {
             // Both arguments must read, or neither field is set.
             if (const auto ping = seconds(o, 0), restart = seconds(o, 1); ping && restart) {
                 p.channel.ping = *ping;
                 p.channel.pingRestart = *restart;
             }
         }},
        {"hand-window", positiveSecondsInto<&ChannelSettings::handshakeWindow>},
        {"tun-mtu", [](SessionPlan& p, const ProfileOption& o) {
             const auto value = o.args.empty() ? std::nullopt : number(o.args[0]);
             // Values outside 576..65535 are ignored, and the previous MTU stays.
             if (value && *value >= 576 && *value <= 65535) p.tunMtu = static_cast<int>(*value);
         }},
    };
    return table;
}

// What the option asks of this client that this client does not do, for developers; nothing
// when it asks for nothing of the kind.
std::optional<std::string> unsupported(const ProfileOption& option) {
    static const std::set<std::string, std::less<>> kRefused = {
        "fragment",    "socks-proxy",    "http-proxy", "pkcs11-id", "pkcs11-providers", "management-external-key",
        "management-external-cert", "secret", "mssfix-tap"};
    const std::string& name = option.name;
    if (kRefused.contains(name)) return name;
    // The comparison ignores case: "dev TAP0" and "dev-type tap" both refuse the profile.
    if ((name == "dev" || name == "dev-type") && !option.args.empty() && lower(option.args[0]).starts_with("tap")) {
        return "a tap (Ethernet) device";
    }
    const bool keyed = name == "tls-auth" || name == "tls-crypt" || name == "tls-crypt-v2";
    // A key is accepted only as an inline block or with "[inline]" as its first argument; a path
    // argument refuses the profile.
    if (keyed && !option.inlineBlock && (option.args.empty() || option.args[0] != "[inline]")) {
        return name + " with a key file outside the profile";
    }
    return std::nullopt;
}

PlanReading refused(std::string event, std::string why) {
    PlanReading reading;
    reading.unsupported = std::move(event);
    reading.why = std::move(why);
    return reading;
}

}  // namespace

PlanReading readSessionPlan(const OptionList& options) {
    RemoteList remotes = readRemotes(options);
    // The evaluation that every connect passes first refuses such a profile already.
    if (!remotes.problems.empty()) return refused(ClientAPI::kConfigErrorStatus, problemText(remotes.problems.front()));

    PlanReading reading;
    SessionPlan& plan = reading.plan;
    const auto& table = readers();
    for (const ProfileOption& option : options.options) {
        // The first refused option ends the reading, so options after it are never applied.
        if (auto why = unsupported(option)) return refused(event::kUnsupportedFeature, std::move(*why));
        if (const auto reader = table.find(option.name); reader != table.end()) reader->second(plan, option);
    }
    // This is checked after the loop, so a refused option is reported before a missing server.
    if (remotes.remotes.empty()) return refused(event::kTransportError, "the profile names no server");
    plan.remotes = std::move(remotes.remotes);
    // The shuffle happens once per reading, with a freshly seeded generator, so each call can give
    // a different order.
    if (remotes.random) std::shuffle(plan.remotes.begin(), plan.remotes.end(), std::mt19937(std::random_device{}()));
    return reading;
}

}  // namespace ovpn::session
