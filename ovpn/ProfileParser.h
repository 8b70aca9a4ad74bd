// The profile parser: turns a profile text into its option list, in file order. It reads lines,
// comments and inline sections through ProfileLines, by the same rules as the profile validator,
// so a line the validator skipped as section content is never read here as a directive.
// Stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ovpn {

// One directive or inline block.
struct ProfileOption {
    std::string name;               // without the command-line prefix "--"
    std::vector<std::string> args;  // an inline block's content (lines joined by LF) is its one argument
    bool inlineBlock = false;
    std::size_t connection = 0;     // 0 outside <connection> blocks, else the block's number from 1
    std::size_t line = 0;           // line number from 1, for the library's own messages
};

struct OptionList {
    std::vector<ProfileOption> options;
    std::size_t connectionBlocks = 0;
};

// The option list, or the reason the text cannot be parsed (the library's own wording, for
// developers only).
struct ProfileParse {
    OptionList list;
    std::string error;

    bool ok() const { return error.empty(); }
};

// Syntax: "#" and ";" comment lines; directives with an optional leading "--"; arguments split
// at blanks, "..." with backslash escapes, '...' taken literally, a backslash outside quotes
// escaping the next character, "#" or ";" at the start of an argument ending the line;
// inline blocks <name>...</name> (unclosed or nested: an error); <connection>...</connection>
// grouping directives (unclosed, nested or a stray closing tag: an error).
// CR LF counts as one line break. Never recurses.
ProfileParse parseProfile(std::string_view text);

}  // namespace ovpn
