#include "system/LineReader.h"

#include <algorithm>
#include <utility>

namespace quorvi {

std::span<const char> LineReader::append(std::span<const char> bytes, const LineHandler& onLine,
                                         const OverflowHandler& onTooLong) {
    while (!bytes.empty()) {
        const auto newline = std::find(bytes.begin(), bytes.end(), '\n');
        const std::string_view piece(bytes.data(), static_cast<std::size_t>(newline - bytes.begin()));
        const bool ends = newline != bytes.end();
        bytes = bytes.subspan(piece.size() + (ends ? 1 : 0));
        if (!droppingLine_ && partial_.size() + piece.size() > maxLineBytes_) {
            partial_.clear();
            droppingLine_ = true;
            if (onTooLong) onTooLong();
        }
        if (!ends) {
            if (!droppingLine_) partial_.append(piece);
            break;
        }
        if (std::exchange(droppingLine_, false)) continue;
        // A line that arrived whole is handed over where it lies, without a copy.
        bool readOn = false;
        if (partial_.empty()) {
            readOn = onLine(piece);
        } else {
            partial_.append(piece);
            // Moved out, so that a stream that once sent a large line does not keep its buffer.
            const std::string line = std::exchange(partial_, {});
            readOn = onLine(line);
        }
        if (!readOn) return bytes;
    }
    return {};
}

void LineReader::reset() {
    partial_.clear();
    droppingLine_ = false;
}

}  // namespace quorvi
