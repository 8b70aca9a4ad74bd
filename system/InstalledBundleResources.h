// Resources on Linux: files named "<name>.<extension>" in the application's data folder
// (share/quorvi-vpn), where the build also writes "Info.json".
#pragma once

#include "system/BundleResources.h"

namespace quorvi {

class InstalledBundleResources final : public BundleResources {
public:
    explicit InstalledBundleResources(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::optional<std::filesystem::path> urlForResource(const std::string& name,
                                                         const std::string& extension) const override;

private:
    std::filesystem::path folder_;
};

// The data folder of the running executable: "../share/quorvi-vpn" beside its folder when that
// exists (an installed application), else the build tree's own (running from the build).
std::filesystem::path applicationDataFolder();

}  // namespace quorvi
