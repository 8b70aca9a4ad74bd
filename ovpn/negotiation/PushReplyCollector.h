// Collects the server's PUSH_REPLY messages into PushedOptions, applying the profile's own say
// over what it accepts: `pull-filter` (first match by prefix; `reject` fails the push) and
// `route-nopull` (no routes, redirects or DNS settings from the server). One collector per
// push; the session driver's thread owns it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ovpn/ProfileParser.h"
#include "ovpn/negotiation/PushedOptions.h"

namespace ovpn::negotiation {

class PushReplyCollector {
public:
    enum class Result { needMore, complete, error };

    // Limits on what a server may send: more is refused rather than held.
    static constexpr std::size_t kMaxTotalBytes = 64 * 1024;
    static constexpr std::size_t kMaxOptionBytes = 4096;

    // The profile's pull-filter and route-nopull lines are read here.
    explicit PushReplyCollector(const OptionList& profile = {});

    // One message, the part after "PUSH_REPLY,": options separated by commas. A
    // "push-continuation 2" among them means more messages follow; "1" or none, that this was
    // the last. After an error or the last message every further call is an error.
    Result add(std::string_view messageAfterPushReplyComma);

    const PushedOptions& options() const { return options_; }
    // Why the push failed; names options, never their values. Empty while there is no error.
    std::string error() const { return error_; }

private:
    enum class FilterAction { accept, ignore, reject };
    struct PullFilter {
        FilterAction action;
        std::string prefix;
    };

    Result fail(std::string reason);
    Result addOption(std::string_view text, int& continuation);

    std::vector<PullFilter> filters_;
    bool routeNoPull_ = false;
    PushedOptions options_;
    std::size_t totalBytes_ = 0;
    bool finished_ = false;
    std::string error_;
};

}  // namespace ovpn::negotiation
