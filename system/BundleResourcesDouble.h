// Resources that a test places: "<name>.<extension>" mapped to a file.
#pragma once

#include <map>

#include "system/BundleResources.h"

namespace quorvi {

class BundleResourcesDouble final : public BundleResources {
public:
    std::map<std::string, std::filesystem::path> files;

    std::optional<std::filesystem::path> urlForResource(const std::string& name,
                                                         const std::string& extension) const override {
        auto found = files.find(name + "." + extension);
        if (found == files.end()) return std::nullopt;
        return found->second;
    }
};

}  // namespace quorvi
