/*
 * Base64 encoding and decoding through OpenSSL's EVP_EncodeBlock and EVP_DecodeBlock, sizing each
 * buffer from the 3-to-4 ratio and trimming it to the length actually produced.
 */
#include "ovpn/negotiation/Base64.h"

#include <openssl/evp.h>

namespace ovpn::negotiation {

std::string encodeBase64(std::string_view bytes) {
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // writes and resize drops. Example: 4 bytes give 8 characters in a buffer of 9.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t length = static_cast<std::size_t>(written);
    // Example: "QQ==" decodes to 3 bytes, which are trimmed to 1.
    if (text.ends_with("==")) length -= 2;
    else if (text.ends_with('=')) length -= 1;
    out.resize(length);
    return out;
}

}  // namespace ovpn::negotiation
