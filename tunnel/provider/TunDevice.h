// The TUN device of the tunnel: opened from /dev/net/tun without packet information, under the
// first free name of qvpn0, qvpn1, ... in the calling thread's network namespace. The device
// lives as long as its descriptor: closing it (or the process ending) removes the device and
// every route through it.
#pragma once

#include <string>

#include "system/Result.h"
#include "system/UniqueFd.h"

namespace quorvi::tunnel {

// Every tunnel link's name starts with this, which is how the network watch tells them apart.
inline constexpr const char* kTunNamePrefix = "qvpn";

struct TunDevice {
    UniqueFd descriptor;  // non-blocking
    std::string name;
    int interfaceIndex = 0;
};

Result<TunDevice> openTunDevice();

}  // namespace quorvi::tunnel
