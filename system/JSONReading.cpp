#include "system/JSONReading.h"

#include <string>

#include "system/Utf8.h"

namespace quorvi {
namespace {

const std::string kTooDeepText =
    "The JSON text nests arrays and objects more than " + std::to_string(kJSONNestingLimit) + " levels deep.";

// Counts brackets outside strings. For every text the parser accepts this is the nesting depth
// exactly; any other text the parser refuses on its own.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

Failure jsonFailure(const nlohmann::json::exception& error) {
    return Failure{kJSONErrorDomain, error.id, repairedUTF8(error.what())};
}

Result<nlohmann::json> parseJSON(std::string_view text) {
    if (nestsDeeperThan(text, kJSONNestingLimit)) return Failure{kJSONErrorDomain, kJSONTooDeepCode, kTooDeepText};
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        return jsonFailure(error);
    }
}

}  // namespace quorvi
