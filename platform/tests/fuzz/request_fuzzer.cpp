// Any bytes as a request text reach platform_request: each must be answered exactly once, with
// valid JSON holding exactly one key ("result" or "error").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/PlatformRequest.h"
#include "platform/tests/ProcessDoubles.h"

namespace {

quorvi::ProcessDoubles& doubles() {
    static quorvi::ProcessDoubles made;
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool installed = (doubles().install(), true);
    (void)installed;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> replies;
    platform_request(text.c_str(), &replies, [](void* context, const char* response) {
        static_cast<std::vector<std::string>*>(context)->push_back(response);
    });
    doubles().queue.drain();
    if (replies.size() != 1) std::abort();
    const auto reply = nlohmann::json::parse(replies.front(), nullptr, false);
    if (reply.is_discarded() || !reply.is_object() || reply.size() != 1) std::abort();
    return 0;
}
