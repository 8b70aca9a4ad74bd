// User defaults on Linux: one JSON object in "defaults.json" in the folder "Quorvi VPN" of the
// user's configuration folder, read once and rewritten atomically (owner-only) on every change.
// A missing or unreadable file starts empty and is replaced by the next change.
#pragma once

#include <filesystem>

#include "system/UserDefaults.h"

namespace quorvi {

class JSONFileUserDefaults final : public UserDefaults {
public:
    explicit JSONFileUserDefaults(std::filesystem::path file);

    // "Quorvi VPN/defaults.json" in userConfigurationFolder().
    static std::filesystem::path standardFile();

    std::optional<nlohmann::json> value(const std::string& key) const override;
    Result<void> setValue(const std::string& key, nlohmann::json value) override;

private:
    std::filesystem::path file_;
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace quorvi
