#include "engine/EngineLog.h"

#include <cstdio>

#include "engine/LibraryText.h"

namespace quorvi {
namespace {

// A text from the library or a server may be long or hold line breaks; in the log it stays one
// line of bounded length, so it can neither flood the journal nor forge a line of its own.
constexpr std::size_t kMaxTextBytes = 1000;

std::string oneLine(std::string_view text) {
    std::string line = utf8OrEmpty(std::string(text));
    if (line.size() > kMaxTextBytes) {
        // Cut before a whole character: the line stays UTF-8.
        std::size_t end = kMaxTextBytes;
        while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
        line.resize(end);
    }
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return line;
}

}  // namespace

LogSink standardErrorLog() {
    return [](const std::string& line) {
        const std::string withEnd = line + '\n';
        std::fwrite(withEnd.data(), 1, withEnd.size(), stderr);
    };
}

std::string eventLogLine(std::string_view name, bool error, bool fatal, std::string_view detail) {
    std::string line = "event " + oneLine(name);
    if (error || fatal) line += error && fatal ? " (error, fatal)" : error ? " (error)" : " (fatal)";
    if (!detail.empty()) line += ": " + oneLine(detail);
    return line;
}

std::string libraryLogLine(std::string_view text) { return "openvpn: " + oneLine(text); }

}  // namespace quorvi
