// The application's information keys (for example "CFBundleShortVersionString"), read from the
// information file installed with the application.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvi {

class BundleInformation {
public:
    virtual ~BundleInformation() = default;

    // The key's value, or none when the key is absent.
    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
};

}  // namespace quorvi
