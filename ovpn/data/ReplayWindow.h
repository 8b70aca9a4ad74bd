// Replay protection for received data-channel packet ids: a sliding window of the last kSize ids
// below the highest one seen, so packets reordered on the way (UDP) still arrive once each.
#pragma once

#include <cstdint>

namespace ovpn::data {

class ReplayWindow {
public:
    // The same depth as an OpenVPN 2 peer's default replay window for UDP.
    static constexpr std::uint32_t kSize = 64;

    // Records `id` and says whether it is new. Refused: 0 (never sent), an id already seen, and
    // an id kSize or more below the highest one seen, whose fate the window no longer knows.
    // Called only for authenticated packets, so a forger cannot move the window.
    bool accept(std::uint32_t id);

private:
    std::uint32_t highest_ = 0;
    std::uint64_t seen_ = 0;  // bit i set: id highest_ - i was received
};

}  // namespace ovpn::data
