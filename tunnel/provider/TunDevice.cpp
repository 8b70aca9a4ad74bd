#include "tunnel/provider/TunDevice.h"

#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvi::tunnel {
namespace {

// Enough for every tunnel one machine runs; the search stops there rather than going on forever.
constexpr int kNameAttempts = 100;

}  // namespace

Result<TunDevice> openTunDevice() {
    int lastError = EBUSY;
    for (int number = 0; number < kNameAttempts; ++number) {
        const std::string name = kTunNamePrefix + std::to_string(number);
        // A link of that name, tunnel or not, belongs to someone else.
        if (if_nametoindex(name.c_str()) != 0) continue;
        UniqueFd descriptor(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK));
        if (descriptor.get() < 0) return posixFailure(errno);
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
        if (::ioctl(descriptor.get(), TUNSETIFF, &request) < 0) {
            lastError = errno;
            // Taken between the check and the request by another program: try the next name.
            if (lastError == EBUSY || lastError == EEXIST || lastError == EINVAL) continue;
            return posixFailure(lastError);
        }
        const unsigned index = if_nametoindex(name.c_str());
        if (index == 0) return posixFailure(errno);
        return TunDevice{std::move(descriptor), name, static_cast<int>(index)};
    }
    return posixFailure(lastError);
}

}  // namespace quorvi::tunnel
