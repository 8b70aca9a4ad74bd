// Splitting a byte stream from a socket into lines of bounded length. A line longer than the
// bound is dropped whole, up to and including its newline, and reading goes on with the next
// one, so a peer that sends a huge or endless line costs at most the bound in memory.
// Not thread-safe: the one thread that reads the stream owns it.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quorvi {

class LineReader {
public:
    explicit LineReader(std::size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

    // Takes the next bytes of the stream and calls `onLine` with each complete line they end,
    // without its newline.
    void append(std::span<const char> bytes, const std::function<void(std::string_view line)>& onLine);
    // Forgets a partial line, for a new stream.
    void reset();

private:
    std::size_t maxLineBytes_;
    std::string partial_;
    bool droppingLine_ = false;
};

}  // namespace quorvi
