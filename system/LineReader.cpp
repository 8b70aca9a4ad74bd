#include "system/LineReader.h"

#include <algorithm>

namespace quorvi {

void LineReader::append(std::span<const char> bytes, const std::function<void(std::string_view line)>& onLine) {
    while (!bytes.empty()) {
        const auto newline = std::find(bytes.begin(), bytes.end(), '\n');
        const std::string_view piece(bytes.data(), static_cast<std::size_t>(newline - bytes.begin()));
        const bool ends = newline != bytes.end();
        if (!droppingLine_) {
            if (partial_.size() + piece.size() > maxLineBytes_) {
                partial_.clear();
                droppingLine_ = true;
            } else {
                partial_.append(piece);
            }
        }
        if (!ends) return;
        if (!droppingLine_) onLine(partial_);
        partial_.clear();
        droppingLine_ = false;
        bytes = bytes.subspan(piece.size() + 1);
    }
}

void LineReader::reset() {
    partial_.clear();
    droppingLine_ = false;
}

}  // namespace quorvi
