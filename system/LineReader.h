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
    // Gets each complete line, without its newline, and says whether to take the next one.
    using LineHandler = std::function<bool(std::string_view line)>;
    // Told once for each line that outgrows the bound, as soon as it does.
    using OverflowHandler = std::function<void()>;

    explicit LineReader(std::size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

    // Takes the next bytes of the stream and hands each complete line they end to `onLine`. A
    // reader that `onLine` stops takes nothing after that line and returns the rest of `bytes`,
    // for the caller to append once it reads on; otherwise the result is empty.
    std::span<const char> append(std::span<const char> bytes, const LineHandler& onLine,
                                 const OverflowHandler& onTooLong = {});
    // Forgets a partial line, for a new stream.
    void reset();

private:
    std::size_t maxLineBytes_;
    std::string partial_;
    bool droppingLine_ = false;
};

}  // namespace quorvi
