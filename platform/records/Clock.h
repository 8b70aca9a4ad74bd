// The platform layer's clock: every time it stores or reports is epoch milliseconds as a double,
// fraction kept.
#pragma once

#include <chrono>

namespace quorvi {

double epochMilliseconds(std::chrono::system_clock::time_point time);

// The current wall-clock time in epoch milliseconds, not rounded.
double now();

}  // namespace quorvi
