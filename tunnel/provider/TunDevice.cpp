#include "tunnel/provider/TunDevice.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvi::tunnel {
namespace {

// Enough for every tunnel one machine runs; the search stops there rather than going on forever.
constexpr int kNameAttempts = 100;

// A descriptor attached to the device `name`, or the error of the attempt.
Result<UniqueFd> attach(const std::string& name, bool withHeader) {
    UniqueFd descriptor(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (descriptor.get() < 0) return posixFailure(errno);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI | (withHeader ? IFF_VNET_HDR : 0);
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(descriptor.get(), TUNSETIFF, &request) < 0) return posixFailure(errno);
    return descriptor;
}

// Taken between the check and the request by another program: the next name may be free.
bool nameTaken(int error) { return error == EBUSY || error == EEXIST || error == EINVAL; }

}  // namespace

Result<TunDevice> openTunDevice(unsigned offloads) {
    int lastError = EBUSY;
    for (int number = 0; number < kNameAttempts; ++number) {
        const std::string name = kTunNamePrefix + std::to_string(number);
        // A link of that name, tunnel or not, belongs to someone else.
        if (if_nametoindex(name.c_str()) != 0) continue;
        bool offload = offloads != 0;
        auto descriptor = attach(name, offload);
        if (descriptor && offload && ::ioctl(descriptor->get(), TUNSETOFFLOAD, offloads) < 0) {
            // The header stays with a descriptor once set; closing it removes the device, and
            // the name is taken again for a plain one.
            *descriptor = UniqueFd();
            offload = false;
            descriptor = attach(name, false);
        }
        if (!descriptor) {
            lastError = static_cast<int>(descriptor.failure().code);
            if (nameTaken(lastError)) continue;
            return descriptor.failure();
        }
        const unsigned index = if_nametoindex(name.c_str());
        if (index == 0) return posixFailure(errno);
        return TunDevice{std::move(*descriptor), name, static_cast<int>(index), offload};
    }
    return posixFailure(lastError);
}

}  // namespace quorvi::tunnel
