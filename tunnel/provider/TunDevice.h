// The TUN device of the tunnel: opened from /dev/net/tun without packet information, under the
// first free name of qvpn0, qvpn1, ... in the calling thread's network namespace. Where the
// kernel takes it, the device hands over and takes TCP super-segments behind virtio-net headers
// (see TcpSegmentOffload); where it refuses, the device is opened again without. The device
// lives as long as its descriptor: closing it (or the process ending) removes the device and
// every route through it.
#pragma once

#include <linux/if_tun.h>

#include <string>

#include "system/Result.h"
#include "system/UniqueFd.h"

namespace quorvi::tunnel {

// Every tunnel link's name starts with this, which is how the network watch tells them apart.
inline constexpr const char* kTunNamePrefix = "qvpn";

// The offloads asked for: checksums left to us, and TCP super-segments of both families. UDP
// segmentation offload is not asked for: kernels before 6.2 refuse the whole request for it.
inline constexpr unsigned kTcpSegmentationOffload = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6;

struct TunDevice {
    UniqueFd descriptor;  // non-blocking
    std::string name;
    int interfaceIndex = 0;
    // Each read and write carries a virtio-net header, and reads may be super-segments.
    bool segmentationOffload = false;
};

// `offloads`: the device's offload flags to ask for, none for a plain device; a device whose
// kernel refuses them is a plain one.
Result<TunDevice> openTunDevice(unsigned offloads = kTcpSegmentationOffload);

}  // namespace quorvi::tunnel
