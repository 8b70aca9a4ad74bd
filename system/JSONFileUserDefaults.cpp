#include "system/JSONFileUserDefaults.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "system/AtomicFile.h"
#include "system/FileReading.h"
#include "system/Folders.h"
#include "system/HomeFolder.h"
#include "system/JSONReading.h"

namespace quorvi {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr const char* kAsideSuffix = ".unreadable-";

// The moment in UTC as "20250102T030405Z": sortable, and valid in any file name.
std::string fileTimestamp() {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc {};
    ::gmtime_r(&seconds, &utc);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// The folder must exist for the lock file; one that cannot be made fails the lock, and with it
// every write.
WriterLock lockInFolder(const std::filesystem::path& file) {
    (void)createFolders(file.parent_path(), kPrivateFolderMode);
    return WriterLock(file);
}

}  // namespace

JSONFileUserDefaults::JSONFileUserDefaults(std::filesystem::path file)
    : file_(std::move(file)), writer_(lockInFolder(file_)) {
    auto content = readFile(file_);
    if (!content) {
        if (content.failure() != posixFailure(ENOENT)) setAside(content.failure().description);
        return;
    }
    auto read = parseJSON(*content);
    if (!read || !read->is_object()) {
        setAside("it holds no JSON object");
        return;
    }
    values_ = std::move(*read);
}

void JSONFileUserDefaults::setAside(const std::string& reason) {
    // Only the file's owner may move it; another process's changes are refused anyway.
    if (!writer_.held()) return;
    const std::string name = file_.filename().string();
    std::filesystem::path aside = file_;
    aside += kAsideSuffix + fileTimestamp();
    if (::rename(file_.c_str(), aside.c_str()) != 0) {
        const Failure failure = posixFailure(errno);
        kept_ = failure;
        notice_ = "The saved settings in " + name + " could not be read (" + reason +
                  "); they stay as they are, and changes to the privacy consent and update settings are not saved: " +
                  failure.description;
        return;
    }
    notice_ = "The saved settings in " + name + " could not be read (" + reason + "), so the privacy consent and " +
              "update settings start afresh. The file was kept as " + aside.filename().string() + ".";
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
    if (const auto& held = writer_.held(); !held) return held;
    if (kept_) return *kept_;
    // Keys and values come from the application itself, so they are valid UTF-8 and dump cannot throw.
    return writeFileAtomically(file_, values_.dump());
}

}  // namespace quorvi
