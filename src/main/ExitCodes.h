// The process's exit codes: 0 after a quit the platform layer agreed to, 101 when start-up fails.
#pragma once

namespace quorvi {

inline constexpr int kExitAgreedQuit = 0;
inline constexpr int kExitStartFailure = 101;

}  // namespace quorvi
