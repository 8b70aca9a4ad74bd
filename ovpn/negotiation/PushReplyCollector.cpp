/*
 * Accumulates pushed options across one or more PUSH_REPLY messages: add splits each message at
 * its commas, and addOption parses each piece and passes it through pull-filter and route-nopull
 * before applyOption records it in options_. fail keeps only the first reason and marks the
 * collector finished, so every later add returns an error.
 */
#include "ovpn/negotiation/PushReplyCollector.h"

#include <algorithm>
#include <array>

namespace ovpn::negotiation {
namespace {

constexpr std::string_view kContinuation = "push-continuation";
constexpr std::size_t kMaxNameInError = 64;

// What route-nopull keeps out: routes, redirects and DNS settings. The server may still set up
// the tunnel's own addresses.
constexpr std::array<std::string_view, 7> kRouteOptions = {
    "route", "route-ipv6", "redirect-gateway", "redirect-private", "dhcp-option", "dns", "block-outside-dns"};

std::string quotedName(std::string_view name) {
    // Names are cut to 64 characters so the error text stays bounded whatever the server sends.
    return "'" + std::string(name.substr(0, kMaxNameInError)) + "'";
}

}  // namespace

PushReplyCollector::PushReplyCollector(const OptionList& profile) {
    for (const auto& option : profile.options) {
        // route-nopull counts wherever it appears in the profile, whatever its arguments.
        if (option.name == "route-nopull") routeNoPull_ = true;
        if (option.name != "pull-filter") continue;
        const auto& args = option.args;
        std::optional<FilterAction> action;
        if (args.size() == 2 && args[0] == "accept") action = FilterAction::accept;
        if (args.size() == 2 && args[0] == "ignore") action = FilterAction::ignore;
        if (args.size() == 2 && args[0] == "reject") action = FilterAction::reject;
        // A malformed filter fails in the constructor and stops the reading of the profile; the
        // stored error makes the first add return error.
        if (!action) {
            fail("the profile's pull-filter on line " + std::to_string(option.line) + " is malformed");
            return;
        }
        filters_.push_back({*action, args[1]});
    }
}

PushReplyCollector::Result PushReplyCollector::fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
    finished_ = true;
    return Result::error;
}

PushReplyCollector::Result PushReplyCollector::add(std::string_view message) {
    if (!error_.empty()) return Result::error;
    if (finished_) return fail("a push reply came after the last one");
    // The size is summed over all messages of this push, so many small messages together cannot
    // exceed 64 KiB.
    totalBytes_ += message.size();
    if (totalBytes_ > kMaxTotalBytes) return fail("the push reply is larger than the client accepts");
    int continuation = 1;
    while (!message.empty()) {
        const std::size_t comma = message.find(',');
        const std::string_view text = message.substr(0, comma);
        // Every comma splits options, so a pushed option cannot carry a comma in its value.
        message = comma == std::string_view::npos ? std::string_view() : message.substr(comma + 1);
        if (text.size() > kMaxOptionBytes) return fail("a pushed option is longer than the client accepts");
        if (addOption(text, continuation) == Result::error) return Result::error;
    }
    // continuation holds the last push-continuation value seen in this message; without one it
    // stays 1 and the push ends here.
    if (continuation == 2) return Result::needMore;
    finished_ = true;
    return Result::complete;
}

PushReplyCollector::Result PushReplyCollector::addOption(std::string_view text, int& continuation) {
    const ProfileParse parse = parseProfile(text);
    if (!parse.ok()) return fail("a pushed option cannot be read");
    for (const auto& option : parse.list.options) {
        if (option.name == kContinuation) {
            if (option.args.size() != 1 || (option.args[0] != "1" && option.args[0] != "2")) {
                return fail("pushed option " + quotedName(kContinuation) + " is malformed");
            }
            continuation = option.args[0] == "2" ? 2 : 1;
            continue;
        }
        // Leading blanks are skipped before prefix matching; the filters are tested in profile
        // order and the first match decides.
        const std::string_view line = text.substr(std::min(text.find_first_not_of(" \t"), text.size()));
        const auto filter = std::find_if(filters_.begin(), filters_.end(),
                                         [&](const PullFilter& f) { return line.starts_with(f.prefix); });
        if (filter != filters_.end() && filter->action == FilterAction::reject) {
            return fail("pushed option " + quotedName(option.name) + " is rejected by the profile's pull-filter");
        }
        if (filter != filters_.end() && filter->action == FilterAction::ignore) continue;
        // route-nopull drops these names silently, after the filters, so a reject filter still
        // fails the push first.
        if (routeNoPull_ && std::find(kRouteOptions.begin(), kRouteOptions.end(), option.name) != kRouteOptions.end()) {
            continue;
        }
        if (applyOption(options_, option) == OptionOutcome::malformed) {
            return fail("pushed option " + quotedName(option.name) + " is malformed");
        }
    }
    // needMore here only means no error; add decides completion from continuation.
    return Result::needMore;
}

}  // namespace ovpn::negotiation
