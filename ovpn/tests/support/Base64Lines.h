// Bytes as base64 in lines of 64 characters, as exported bundles and profiles carry them.
#pragma once

#include <string>

#include <openssl/evp.h>

namespace ovpn::testing {

inline std::string base64Lines(const std::string& bytes) {
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    encoded.resize(static_cast<std::size_t>(length));
    std::string lines;
    for (std::size_t at = 0; at < encoded.size(); at += 64) lines += encoded.substr(at, 64) + "\n";
    return lines;
}

}  // namespace ovpn::testing
