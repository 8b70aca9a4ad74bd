// User defaults on Linux: one JSON object in "defaults.json" in the folder "Quorvi VPN" of the
// user's configuration folder, read once and rewritten atomically (owner-only) on every change.
// The file's writer lock is taken before it is read; without it (another process owns the file)
// every change is kept in memory only and reported as failed. A file that exists but cannot be
// read as a JSON object is never overwritten: its owner renames it aside and starts empty, and
// says so through unreadableNotice(); when it cannot be moved, changes are not written either.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "system/UserDefaults.h"
#include "system/WriterLock.h"

namespace quorvi {

class JSONFileUserDefaults final : public UserDefaults {
public:
    explicit JSONFileUserDefaults(std::filesystem::path file);

    // "Quorvi VPN/defaults.json" in userConfigurationFolder().
    static std::filesystem::path standardFile();

    std::optional<nlohmann::json> value(const std::string& key) const override;
    Result<void> setValue(const std::string& key, nlohmann::json value) override;
    std::optional<std::string> unreadableNotice() const override { return notice_; }

private:
    // Moves an unreadable file aside, or keeps every write away from it.
    void setAside(const std::string& reason);

    std::filesystem::path file_;
    WriterLock writer_;
    nlohmann::json values_ = nlohmann::json::object();
    std::optional<std::string> notice_;
    // Why changes cannot be written, besides the lock: the unreadable file is still in place.
    std::optional<Failure> kept_;
};

}  // namespace quorvi
