/*
 * Accepts each packet id at most once by keeping a bitmap of recent ids anchored at the highest
 * one seen.
 */
#include "ovpn/data/ReplayWindow.h"

namespace ovpn::data {

bool ReplayWindow::accept(std::uint32_t id) {
    if (id == 0) {
        return false;
    }
    if (id > highest_) {
        const std::uint32_t advance = id - highest_;
        // Example: highest_ 10, id 13: the bits shift up by 3, so the old bit 0 (id 10) becomes
        // bit 3.
        seen_ = advance >= kSize ? 0 : seen_ << advance;
        seen_ |= 1;
        highest_ = id;
        return true;
    }
    const std::uint32_t behind = highest_ - id;
    if (behind >= kSize) {
        return false;
    }
    const std::uint64_t bit = std::uint64_t{1} << behind;
    if (seen_ & bit) {
        return false;
    }
    seen_ |= bit;
    return true;
}

}  // namespace ovpn::data
