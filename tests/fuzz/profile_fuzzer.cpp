// Feeds arbitrary bytes to the profile validator (which hands accepted texts to the evaluation)
// and to the evaluation directly, so text the validator would refuse still reaches the parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/QVOpenVPN.h"
#include "platform/profiles/ProfileValidator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)quorvi::ProfileValidator::validate(bytes, "fuzzed");
    quorvi::EngineError error;
    (void)quorvi::QVOpenVPN::evaluate(bytes, &error);
    return 0;
}
