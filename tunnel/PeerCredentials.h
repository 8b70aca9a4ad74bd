// The user on the other end of a local socket, as the kernel reports it (SO_PEERCRED).
#pragma once

#include <sys/types.h>

#include "system/Result.h"

namespace quorvi::tunnel {

Result<uid_t> peerUser(int descriptor);

}  // namespace quorvi::tunnel
