/*
 * Converts system clock times to epoch milliseconds as doubles, keeping sub-millisecond fractions.
 */
#include "platform/records/Clock.h"

namespace quorvi {

double epochMilliseconds(std::chrono::system_clock::time_point time) {
    // Example: 1.5 ms after the epoch is 0.0015 s here, giving 1.5.
    const std::chrono::duration<double> seconds = time.time_since_epoch();
    return seconds.count() * 1000.0;
}

double now() {
    return epochMilliseconds(std::chrono::system_clock::now());
}

}  // namespace quorvi
