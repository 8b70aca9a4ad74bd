// What a connection takes from the profile before it opens any socket: the remotes to try in
// order, the timers, the control-channel protection, the data-channel choices, the credentials
// it will send and the features it cannot offer. Read once per connect on the connect thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovpn/ProfileParser.h"
#include "ovpn/RemoteList.h"
#include "ovpn/session/ChannelSettings.h"

namespace ovpn::session {

enum class ControlProtection { none, tlsAuth, tlsCrypt, tlsCryptV2 };

struct SessionPlan {
    std::vector<Remote> remotes;  // in the order to try them
    std::chrono::seconds connectRetry{2};  // pause after every remote failed once

    ControlProtection protection = ControlProtection::none;
    std::string protectionKey;  // the inline block's text
    std::optional<int> keyDirection;

    std::vector<std::string> dataCiphers;  // the ciphers offered, in the profile's order
    std::string fallbackCipher;            // `cipher`, for servers that negotiate nothing

    bool userPassword = false;  // the server expects a user name and password
    bool staticChallengeEcho = false;
    bool staticChallenge = false;

    ChannelSettings channel;
    int tunMtu = 1500;
};

// The plan, or the event that ends the connection at once: CONFIG_ERROR for a profile that is
// wrong, UNSUPPORTED_FEATURE for what it asks of this client that this client does not do,
// TRANSPORT_ERROR when it names no server.
struct PlanReading {
    SessionPlan plan;
    std::string unsupported;  // the event's name; empty when the plan is usable
    std::string why;          // for developers
};

PlanReading readSessionPlan(const OptionList& options);

}  // namespace ovpn::session
