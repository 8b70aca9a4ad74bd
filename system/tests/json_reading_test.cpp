/*
 * Checks parseJSON's nesting bound on arrays, objects and unclosed input, that brackets inside
 * strings are not counted, and that a parse error quoting a bad byte still gives valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "system/JSONReading.h"
#include "system/Utf8.h"

namespace quorvi {
namespace {

// nested(2) gives "[[]]": depth opening brackets, then as many closing ones.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJSON, NestingDeeperThanTheBoundIsRefusedAndBracketsInStringsDoNotCount) {
    struct Case {
        std::string name;
        std::string text;
        bool read;
    };
    // The objects case reaches the bound with kJSONNestingLimit - 1 arrays plus one object. The
    // escaped-quote case checks that \" does not end the string early, so its 500 brackets stay
    // inside text.
    const Case cases[] = {
        {"at the bound", nested(kJSONNestingLimit), true},
        {"objects at the bound", std::string(kJSONNestingLimit - 1, '[') + "{}" + std::string(kJSONNestingLimit - 1, ']'),
         true},
        {"one level more", nested(kJSONNestingLimit + 1), false},
        {"a request's worth of brackets", R"({"method":"snapshot","params":{"a":)" + nested(300'000) + "}}", false},
        {"never closed", std::string(kJSONNestingLimit + 1, '{'), false},
        {"brackets inside a text", R"({"a":")" + std::string(500, '[') + R"("})", true},
        {"after an escaped quote", R"(["\"{{{{)" + std::string(500, '[') + R"("])", true},
    };
    for (const auto& c : cases) {
        auto read = parseJSON(c.text);
        EXPECT_EQ(read.ok(), c.read) << c.name;
        // Only refused cases are checked for the too-deep domain and code.
        if (!c.read && !read) {
            EXPECT_EQ(read.failure().domain, kJSONErrorDomain) << c.name;
            EXPECT_EQ(read.failure().code, kJSONTooDeepCode) << c.name;
        }
    }
}

TEST(ParseJSON, TheReadersErrorTextQuotesInvalidBytesAsReplacementCharacters) {
    auto read = parseJSON("[\xff]");
    ASSERT_FALSE(read.ok());
    const std::string& text = read.failure().description;
    EXPECT_EQ(read.failure().code, 101);
    EXPECT_EQ(text.rfind("[json.exception.parse_error.101]", 0), 0u) << text;
    EXPECT_TRUE(isValidUTF8(text)) << text;
    EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvi
