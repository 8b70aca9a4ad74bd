// Replay protection for the 64-bit replay packet ids of tls-auth and tls-crypt (the sender's
// time in the upper half, its counter in the lower): a packet is new when its id is above the
// highest seen, or within the 32 below it and not seen yet. Owned by one codec.
#pragma once

#include <cstdint>

namespace ovpn::wire {

class ReplayWindow {
public:
    static constexpr std::uint64_t kWidth = 32;

    bool isFresh(std::uint64_t id) const;
    // Marks `id` seen; call only for ids isFresh accepted, after the packet was authenticated.
    void record(std::uint64_t id);

private:
    bool any_ = false;
    std::uint64_t highest_ = 0;
    std::uint32_t seen_ = 0;  // bit n: highest_ - n was seen
};

}  // namespace ovpn::wire
