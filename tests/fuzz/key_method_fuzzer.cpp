// Feeds arbitrary bytes to the parser of the server's key method 2 message.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ovpn/negotiation/KeyMethod.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)ovpn::negotiation::parseServerKeyMessage(std::span(data, size));
    return 0;
}
