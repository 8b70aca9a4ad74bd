// Debian's `openvpn` as the client, in the client namespace of a TestNetwork (it makes its own
// TUN device there): the baseline our client is measured against, and the proof that a server
// set-up, the profile built for it and the test PKI agree. Stopped when the object goes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "ovpn/tests/support/ChildProcess.h"
#include "ovpn/tests/support/TestNetwork.h"
#include "ovpn/tests/support/TextFiles.h"

namespace ovpn::testing {

struct UserPassword {
    std::string username;
    std::string password;
};

class BaselineClient {
public:
    BaselineClient(const TestNetwork& network, std::string profile, std::optional<UserPassword> credentials = {});

    // Starts the client and waits until it reports the tunnel up; else fails with its log tail.
    ::testing::AssertionResult connect(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // From start to the tunnel being up, of the last connect that succeeded.
    std::chrono::steady_clock::duration connectTime() const { return connectTime_; }
    void stop();
    std::string log() const;

private:
    const TestNetwork& network_;
    std::string profile_;
    std::optional<UserPassword> credentials_;
    TempDir dir_;
    ChildProcess process_;
    std::chrono::steady_clock::duration connectTime_{};
};

}  // namespace ovpn::testing
