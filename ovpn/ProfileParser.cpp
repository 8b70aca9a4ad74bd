#include "ovpn/ProfileParser.h"

#include <iterator>
#include <optional>

#include "ovpn/ProfileLines.h"

namespace ovpn {
namespace {

// A failed parse hands out no options.
ProfileParse refused(std::size_t line, std::string_view what) {
    ProfileParse parse;
    parse.error = "line " + std::to_string(line) + ": " + std::string(what);
    return parse;
}

// CR LF is one line break: splitting it as two would put an empty line after every line of an
// inline block, and an empty line ends the headers of a PEM block. Text without CR LF is read
// in place.
std::string_view joinCrLf(std::string_view text, std::string& storage) {
    if (text.find("\r\n") == std::string_view::npos) return text;
    storage.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        storage.push_back(text[i]);
    }
    return storage;
}

// Splits a trimmed directive line into `tokens` (cleared first; reused from line to line so that
// a large profile costs one allocation per directive); false when a quote is not closed.
bool tokenize(std::string_view line, std::vector<std::string>& tokens) {
    tokens.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        if (const std::size_t blank = blankLengthAt(line, i)) {
            i += blank;
            continue;
        }
        const char first = line[i];
        if (first == '#' || first == ';') break;
        std::string token;
        if (first == '\'') {
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string_view::npos) return false;
            token = line.substr(i + 1, close - i - 1);
            i = close + 1;
        } else if (first == '"') {
            for (++i;; ++i) {
                if (i >= line.size()) return false;
                if (line[i] == '\\' && i + 1 < line.size()) {
                    token.push_back(line[++i]);
                } else if (line[i] == '"') {
                    ++i;
                    break;
                } else {
                    token.push_back(line[i]);
                }
            }
        } else {
            while (i < line.size() && blankLengthAt(line, i) == 0) {
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                token.push_back(line[i++]);
            }
        }
        tokens.push_back(std::move(token));
    }
    return true;
}

struct OpenBlock {
    std::string name;
    std::string content;
    std::size_t line = 0;
};

}  // namespace

ProfileParse parseProfile(std::string_view text) {
    ProfileParse parse;
    auto& list = parse.list;
    std::string storage;
    const std::vector<std::string_view> lines = splitProfileLines(joinCrLf(text, storage));
    list.options.reserve(lines.size());
    std::optional<OpenBlock> block;
    std::size_t connection = 0;
    std::size_t connectionLine = 0;
    std::size_t number = 0;
    std::vector<std::string> tokens;

    for (const std::string_view raw : lines) {
        ++number;
        const std::string_view line = trimProfileLine(raw);
        if (line.empty()) {
            if (block) block->content.push_back('\n');
            continue;
        }
        if (isCommentLine(line)) continue;  // also inside a block, as the validator skips them
        if (block) {
            if (closesSection(line, block->name)) {
                list.options.push_back({block->name, {std::move(block->content)}, true, connection, block->line});
                block.reset();
            } else if (isSectionTag(line) && !sectionTagName(line).starts_with('/')) {
                return refused(number, "<" + std::string(sectionTagName(line)) + "> inside <" + block->name + ">");
            } else {
                block->content.append(line);
                block->content.push_back('\n');
            }
            continue;
        }
        if (line == "<connection>") {
            if (connectionLine != 0) return refused(number, "<connection> inside <connection>");
            connection = ++list.connectionBlocks;
            connectionLine = number;
            continue;
        }
        if (line == "</connection>") {
            if (connectionLine == 0) return refused(number, "</connection> without <connection>");
            connection = 0;
            connectionLine = 0;
            continue;
        }
        if (isSectionTag(line)) {
            const std::string_view name = sectionTagName(line);
            if (name.starts_with('/')) return refused(number, "<" + std::string(name) + "> without an opening tag");
            block = OpenBlock{std::string(name), {}, number};
            continue;
        }
        if (!tokenize(line, tokens)) return refused(number, "a quote is not closed");
        // Not expected: the line is trimmed by the tokenizer's own idea of a blank and is not a
        // comment, so it starts an argument. Outside text never gets to index an empty list.
        if (tokens.empty()) continue;
        const std::string_view first = tokens.front();
        std::string name(first.starts_with("--") ? first.substr(2) : first);
        std::vector<std::string> args(std::make_move_iterator(tokens.begin() + 1),
                                      std::make_move_iterator(tokens.end()));
        list.options.push_back({std::move(name), std::move(args), false, connection, number});
    }
    if (block) return refused(block->line, "<" + block->name + "> is not closed");
    if (connectionLine != 0) return refused(connectionLine, "<connection> is not closed");
    return parse;
}

}  // namespace ovpn
