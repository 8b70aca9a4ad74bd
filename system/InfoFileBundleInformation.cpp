/*
 * Loads the information file once, at construction, into a JSON object and answers key look-ups
 * from it.
 */
#include "system/InfoFileBundleInformation.h"

#include "system/FileReading.h"
#include "system/JSONReading.h"

namespace quorvi {

InfoFileBundleInformation::InfoFileBundleInformation(const std::filesystem::path& file) {
    auto content = readFile(file);
    // An unreadable file or JSON that is not an object leaves keys_ empty, so every key is absent.
    if (!content) return;
    auto read = parseJSON(*content);
    if (read && read->is_object()) keys_ = std::move(*read);
}

std::optional<nlohmann::json> InfoFileBundleInformation::value(const std::string& key) const {
    auto found = keys_.find(key);
    if (found == keys_.end()) return std::nullopt;
    return *found;
}

}  // namespace quorvi
