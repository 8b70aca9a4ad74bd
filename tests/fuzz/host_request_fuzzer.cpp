// Any bytes as a line of the tunnel host's socket: the reader returns a request or a refusal,
// and a refusal's reply can always be written out.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "tunnel/HostRequest.h"
#include "tunnel/RequestDispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto read = quorvi::tunnel::readHostRequest(bytes);
    if (const auto* refused = std::get_if<quorvi::tunnel::RefusedRequest>(&read)) {
        (void)quorvi::tunnel::errorReply(refused->id, refused->failure).dump();
    }
    return 0;
}
