// The library tests' fixture files, and bundles written as a profile carries them.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ovpn/tests/support/Base64Lines.h"

namespace ovpn {

inline std::string fixture(const std::string& relative) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/fixtures/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Base64 in lines of 64 characters, as exported bundles have them.
using testing::base64Lines;
inline std::string base64(const std::string& bytes) { return base64Lines(bytes); }

}  // namespace ovpn
