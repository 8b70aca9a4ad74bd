// The application's bundled resource files ("AppIcon", "ThirdPartyNotices"), found by name and
// extension.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvi {

class BundleResources {
public:
    virtual ~BundleResources() = default;

    // The resource's file, or none when the application carries no such resource.
    virtual std::optional<std::filesystem::path> urlForResource(const std::string& name,
                                                                 const std::string& extension) const = 0;
};

}  // namespace quorvi
