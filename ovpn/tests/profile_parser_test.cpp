/*
 * Checks that parseProfile splits profile text into options in file order, with their quoting,
 * comments, inline blocks and connection blocks. Each parsed list is flattened into Expected
 * records and compared in order by the SameOptions matcher against a table of cases. A second
 * table feeds malformed syntax and expects a failed parse with no options, while the MalformedUtf8
 * table reuses the ParsesTo fixture. Two plain tests cover every kind of line break and the line
 * numbers kept for messages.
 */
#include "ovpn/ProfileParser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovpn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An option as the tests write it: name, arguments, inline flag, connection block.
struct Expected {
    // Option name as parsed; a "--" prefix is stripped once, so "----x" yields "--x".
    std::string name;
    // For an inline block this holds one argument: the block body, each line trimmed and ended
    // with "\n".
    std::vector<std::string> args;
    // True only for options read from a <tag>…</tag> block.
    bool inlineBlock = false;
    // 0 for options outside any <connection> block; blocks count from 1 in file order, so the
    // second block's options carry 2.
    std::size_t connection = 0;
};

// Copies just the four compared fields, so fields such as the option's line number take no part in
// the comparison.
std::vector<Expected> flatten(const OptionList& list) {
    std::vector<Expected> flat;
    for (const auto& option : list.options) {
        flat.push_back({option.name, option.args, option.inlineBlock, option.connection});
    }
    return flat;
}

// Compares option by option in order and stops at the first difference. A size mismatch reports
// only the count; otherwise it reports the differing index, name and argument count.
MATCHER_P(SameOptions, expected, "") {
    const auto actual = flatten(arg);
    if (actual.size() != expected.size()) {
        *result_listener << "has " << actual.size() << " options";
        return false;
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const auto& a = actual[i];
        const auto& e = expected[i];
        if (a.name != e.name || a.args != e.args || a.inlineBlock != e.inlineBlock || a.connection != e.connection) {
            *result_listener << "option " << i << " is \"" << a.name << "\" with " << a.args.size() << " args";
            return false;
        }
    }
    return true;
}

// One accepted text; label becomes the test name, so each label must be unique and usable as an
// identifier.
struct ParseCase {
    const char* label;
    std::string text;
    std::vector<Expected> options;
};

// Prints the label instead of the text, so failures never dump the raw bytes of the malformed
// cases.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }

class ParsesTo : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsesTo, OptionsInFileOrder) {
    const auto parse = parseProfile(GetParam().text);
    // Stops before the comparison when parsing fails, showing the parser's error instead of a
    // misleading option diff.
    ASSERT_TRUE(parse.ok()) << parse.error;
    EXPECT_THAT(parse.list, SameOptions(GetParam().options));
}

// The name generator makes each label the test name.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ParsesTo,
    ::testing::Values(
        ParseCase{"directives", "client\nremote vpn.example.test 1194 udp\n",
                  {{"client", {}}, {"remote", {"vpn.example.test", "1194", "udp"}}}},
        ParseCase{"commandLinePrefix", "--remote a\n----x\n", {{"remote", {"a"}}, {"--x", {}}}},
        ParseCase{"commentLines", "# remote a\n; remote b\n  # indented\nverb 3\n", {{"verb", {"3"}}}},
        ParseCase{"trailingComment", "remote a # comment\nremote b ;c\nremote c#d\n",
                  {{"remote", {"a"}}, {"remote", {"b"}}, {"remote", {"c#d"}}}},
        ParseCase{"doubleQuotes", R"(static-challenge "Enter \"PIN\" \\ now" 1)",
                  {{"static-challenge", {R"(Enter "PIN" \ now)", "1"}}}},
        ParseCase{"singleQuotesAreLiteral", R"(setenv X 'a \b "c"')", {{"setenv", {"X", R"(a \b "c")"}}}},
        ParseCase{"emptyQuotedArgument", R"(static-challenge "" 1)", {{"static-challenge", {"", "1"}}}},
        ParseCase{"backslashEscapesBlank", R"(x a\ b \#c)", {{"x", {"a b", "#c"}}}},
        ParseCase{"quoteEndsArgument", R"(x "a"b)", {{"x", {"a", "b"}}}},
        ParseCase{"unicodeBlanksSeparate", "\u3000remote\u00A0a\u2003\t1194\u202F", {{"remote", {"a", "1194"}}}},
        ParseCase{"inlineBlock", "<ca>\nline one\n  line two  \n</ca>\n",
                  {{"ca", {"line one\nline two\n"}, true}}},
        ParseCase{"emptyLinesStayInBlocks", "<key>\na\n\nb\n</key>", {{"key", {"a\n\nb\n"}, true}}},
        ParseCase{"commentLinesLeaveBlocks", "<tls-auth>\n# </tls-auth>\n;x\nk\n</tls-auth>",
                  {{"tls-auth", {"k\n"}, true}}},
        ParseCase{"closingTagWithBlankDoesNotClose", "<ca>\n</ca >\n</CA>\n</cert>\n</ca>\n",
                  {{"ca", {"</ca >\n</CA>\n</cert>\n"}, true}}},
        ParseCase{"directivesInsideBlockAreContent", "<ca>\nremote evil.example 1\n--auth-user-pass\n</ca>\n",
                  {{"ca", {"remote evil.example 1\n--auth-user-pass\n"}, true}}},
        ParseCase{"unterminatedQuoteInsideBlockIsContent", "<ca>\n\"x\n</ca>", {{"ca", {"\"x\n"}, true}}},
        ParseCase{"connectionBlocks",
                  "remote a\n<connection>\nremote b 1\n<ca>\nx\n</ca>\n</connection>\nport 2\n<connection>\n"
                  "remote c\n</connection>\n",
                  {{"remote", {"a"}},
                   {"remote", {"b", "1"}, false, 1},
                   {"ca", {"x\n"}, true, 1},
                   {"port", {"2"}},
                   {"remote", {"c"}, false, 2}}},
        ParseCase{"emptyText", "", {}}),
    [](const auto& info) { return info.param.label; });

// Every line break the validator knows ends a line here too; CR LF counts once, so no empty line
// appears inside a block.
TEST(ProfileParser, EveryLineBreakEndsALine) {
    // Breaks of one, two and three bytes, including CR LF and the UTF-8 encodings of NEL, LINE
    // SEPARATOR and PARAGRAPH SEPARATOR.
    const std::vector<std::string> breaks = {"\n", "\r\n", "\r", "\v", "\f", "\u0085", "\u2028", "\u2029"};
    for (const auto& br : breaks) {
        // With "\r\n" the text is "remote a\r\n<ca>\r\nx\r\ny\r\n</ca>\r\nverb 3"; the block body
        // must still come out as "x\ny\n".
        const std::string text = "remote a" + br + "<ca>" + br + "x" + br + "y" + br + "</ca>" + br + "verb 3";
        const auto parse = parseProfile(text);
        ASSERT_TRUE(parse.ok()) << parse.error;
        const std::vector<Expected> expected = {{"remote", {"a"}}, {"ca", {"x\ny\n"}, true}, {"verb", {"3"}}};
        EXPECT_THAT(parse.list, SameOptions(expected)) << "break of " << br.size() << " bytes";
    }
}

// Only text is given; the test checks that parsing fails, not the message wording.
struct ErrorCase {
    const char* label;
    std::string text;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.label; }

class RefusesSyntax : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RefusesSyntax, WithAReason) {
    const auto parse = parseProfile(GetParam().text);
    EXPECT_FALSE(parse.ok());
    // Even when the error comes late in the text, options parsed before it must not be returned.
    EXPECT_THAT(parse.list.options, IsEmpty()) << "a failed parse hands out no options";
}

INSTANTIATE_TEST_SUITE_P(
    Errors, RefusesSyntax,
    ::testing::Values(ErrorCase{"unclosedDoubleQuote", "static-challenge \"Enter code 1"},
                      ErrorCase{"quoteEndingInBackslash", "x \"abc\\\""},
                      ErrorCase{"unclosedSingleQuote", "x 'abc"},
                      ErrorCase{"unclosedBlock", "<ca>\nx\n"},
                      ErrorCase{"blockClosedOnlyWithBlank", "<ca>\nx\n</ca >\n"},
                      ErrorCase{"nestedBlock", "<ca>\n<cert>\nx\n</cert>\n</ca>\n"},
                      ErrorCase{"connectionInsideBlock", "<ca>\n<connection>\n</ca>\n"},
                      ErrorCase{"strayClosingTag", "</ca>\n"},
                      ErrorCase{"unclosedConnection", "<connection>\nremote a\n"},
                      ErrorCase{"nestedConnection", "<connection>\n<connection>\n</connection>\n</connection>\n"},
                      ErrorCase{"strayConnectionClose", "remote a\n</connection>\n"}),
    [](const auto& info) { return info.param.label; });

// The validator refuses such text first, but the engine parses whatever it is given: a byte that
// does not start a well-formed sequence is a character of its own for the trim, the line split
// and the tokenizer alike, never a blank or a line break.
INSTANTIATE_TEST_SUITE_P(
    MalformedUtf8, ParsesTo,
    ::testing::Values(
        ParseCase{"strayByteBeforeIdeographicSpace", "\xA0\xE3\x80\x80", {{"\xA0", {}}}},
        ParseCase{"rawNoBreakSpaceByte", "remote\xA0" "a", {{"remote\xA0" "a", {}}}},
        ParseCase{"rawNextLineByte", "a\x85" "b\nc", {{"a\x85" "b", {}}, {"c", {}}}},
        ParseCase{"overlongSpace", "x \xE0\x80\xA0y", {{"x", {"\xE0\x80\xA0y"}}}},
        ParseCase{"strayByteAfterBlank", "\xE3\x80\x80\x80x a \x80\xE3\x80\x80", {{"\x80x", {"a", "\x80"}}}},
        ParseCase{"truncatedAtTheEnd", "x \xC2", {{"x", {"\xC2"}}}},
        ParseCase{"truncatedAlone", "\xE2\x80", {{"\xE2\x80", {}}}},
        ParseCase{"notUtf8Argument", "remote \xFF\xFE", {{"remote", {"\xFF\xFE"}}}},
        ParseCase{"truncatedInBlock", "<ca>\n\xF0\x9F\n</ca>", {{"ca", {"\xF0\x9F\n"}, true}}}),
    [](const auto& info) { return info.param.label; });

TEST(ProfileParser, KeepsLineNumbersForMessages) {
    const auto parse = parseProfile("client\r\n\r\n<ca>\r\nx\r\n</ca>\r\nremote a\r\n");
    ASSERT_TRUE(parse.ok());
    ASSERT_EQ(parse.list.options.size(), 3u);
    EXPECT_EQ(parse.list.options[1].line, 3u);
    EXPECT_EQ(parse.list.options[2].line, 6u);
    // The quote opened on the second line is never closed, so the error must cite that line.
    EXPECT_THAT(parseProfile("a\nb \"c\n").error, ::testing::HasSubstr("line 2"));
}

}  // namespace
}  // namespace ovpn
