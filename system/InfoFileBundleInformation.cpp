#include "system/InfoFileBundleInformation.h"

#include <fstream>

namespace quorvi {

InfoFileBundleInformation::InfoFileBundleInformation(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    nlohmann::json read = nlohmann::json::parse(in, nullptr, false);
    if (read.is_object()) keys_ = std::move(read);
}

std::optional<nlohmann::json> InfoFileBundleInformation::value(const std::string& key) const {
    auto found = keys_.find(key);
    if (found == keys_.end()) return std::nullopt;
    return *found;
}

}  // namespace quorvi
