// Base64 as the control channel uses it (one line, with padding). Callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovpn::negotiation {

std::string encodeBase64(std::string_view bytes);
// Nothing when the text is not padded base64 without line breaks.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace ovpn::negotiation
