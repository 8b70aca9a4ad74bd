// The TUN device of the tunnel: opened from /dev/net/tun without packet information, under the
// first free name of qvpn0, qvpn1, ... in the calling thread's network namespace. Where the
// kernel takes it, the device hands over and takes TCP super-segments behind virtio-net headers
// (see TcpSegmentOffload); where it refuses, the device is opened again without. The device
// lives as long as its descriptor: closing it (or the process ending) removes the device and
// every route through it.
#pragma once

#include <string>

#include "system/Result.h"

namespace quorvi::tunnel {

// Every tunnel link's name starts with this, which is how the network watch tells them apart.
inline constexpr const char* kTunNamePrefix = "qvpn";

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    int get() const { return fd_; }
    int release();

private:
    int fd_ = -1;
};

// Whether to ask for segmentation offload; without it each read and write is one bare packet.
enum class TunOffload { segmentation, none };

struct TunDevice {
    UniqueFd descriptor;  // non-blocking
    std::string name;
    int interfaceIndex = 0;
    // Each read and write carries a virtio-net header, and reads may be super-segments.
    bool segmentationOffload = false;
};

Result<TunDevice> openTunDevice(TunOffload wanted = TunOffload::segmentation);

}  // namespace quorvi::tunnel
