/*
 * Checks that repairedUTF8 leaves valid text unchanged, replaces ill-formed bytes with replacement
 * characters, and always returns text that isValidUTF8 accepts.
 */
#include <gtest/gtest.h>

#include <string>

#include "system/Utf8.h"

namespace quorvi {
namespace {

TEST(RepairedUTF8, EachIllFormedSequenceBecomesOneReplacementCharacter) {
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string repaired;
    };
    const Case cases[] = {
        {"plain text, caf\xC3\xA9, \xF0\x9F\x98\x80", "plain text, caf\xC3\xA9, \xF0\x9F\x98\x80"},
        {"a\xff" "b", "a" + replacement + "b"},
        {"cut short \xE2\x82", "cut short " + replacement},
        {"\xE2\x82" "x", replacement + "x"},
        {"overlong \xC0\xAF", "overlong " + replacement + replacement},
        {"surrogate \xED\xA0\x80", "surrogate " + replacement + replacement + replacement},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string repaired = repairedUTF8(c.bytes);
        EXPECT_EQ(repaired, c.repaired) << c.bytes;
        EXPECT_TRUE(isValidUTF8(repaired)) << c.bytes;
    }
}

}  // namespace
}  // namespace quorvi
