/*
 * Tracks the highest replay id seen and, as bits of a 32-bit mask, which of the 31 ids below it
 * were seen.
 */
#include "ovpn/wire/ReplayWindow.h"

namespace ovpn::wire {

bool ReplayWindow::isFresh(std::uint64_t id) const {
    if (!any_ || id > highest_) return true;
    const std::uint64_t behind = highest_ - id;
    return behind < kWidth && (seen_ >> behind & 1U) == 0;
}

void ReplayWindow::record(std::uint64_t id) {
    if (!any_) {
        any_ = true;
        highest_ = id;
        seen_ = 1;
    } else if (id > highest_) {
        const std::uint64_t ahead = id - highest_;
        // Example: highest 100 with only bit 0 set, then 103 arrives: the mask shifts by 3 and
        // sets bit 0, so bit 3 now marks 100.
        seen_ = ahead >= kWidth ? 1U : (seen_ << ahead | 1U);
        highest_ = id;
    } else {
        seen_ |= 1U << (highest_ - id);
    }
}

}  // namespace ovpn::wire
