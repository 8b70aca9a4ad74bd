// Information keys from "Info.json", a JSON object installed with the application (the build
// writes it from Info.json.in). A file that is missing or not a JSON object gives no keys, so
// every reader falls back to its default.
#pragma once

#include <filesystem>

#include "system/BundleInformation.h"

namespace quorvi {

class InfoFileBundleInformation final : public BundleInformation {
public:
    explicit InfoFileBundleInformation(const std::filesystem::path& file);

    std::optional<nlohmann::json> value(const std::string& key) const override;

private:
    nlohmann::json keys_ = nlohmann::json::object();
};

}  // namespace quorvi
