// The library tests' fixture files, and bundles written as a profile carries them.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <openssl/evp.h>

namespace ovpn {

inline std::string fixture(const std::string& relative) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/fixtures/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Base64 in lines of 64 characters, as exported bundles have them.
inline std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    std::string lines;
    for (std::size_t i = 0; i < out.size(); i += 64) lines += out.substr(i, 64) + "\n";
    return lines;
}

}  // namespace ovpn
