#include "system/JSONFileUserDefaults.h"

#include "system/AtomicFile.h"
#include "system/FileReading.h"
#include "system/Folders.h"
#include "system/HomeFolder.h"
#include "system/JSONReading.h"

namespace quorvi {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;

}  // namespace

JSONFileUserDefaults::JSONFileUserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    auto content = readFile(file_);
    if (!content) return;
    auto read = parseJSON(*content);
    if (read && read->is_object()) values_ = std::move(*read);
}

std::filesystem::path JSONFileUserDefaults::standardFile() {
    return userConfigurationFolder() / "Quorvi VPN" / "defaults.json";
}

std::optional<nlohmann::json> JSONFileUserDefaults::value(const std::string& key) const {
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return *found;
}

Result<void> JSONFileUserDefaults::setValue(const std::string& key, nlohmann::json value) {
    values_[key] = std::move(value);
    if (auto created = createFolders(file_.parent_path(), kPrivateFolderMode); !created) return created;
    // Keys and values come from the application itself, so they are valid UTF-8 and dump cannot throw.
    return writeFileAtomically(file_, values_.dump());
}

}  // namespace quorvi
