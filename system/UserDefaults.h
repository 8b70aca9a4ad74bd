// The application's user defaults: a few values by key that outlive the process ("privacyAccepted",
// the update checker's setting and date). Reads never fail; a value that cannot be stored is kept
// for the rest of the process and the failure is reported to the caller.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "system/Result.h"

namespace quorvi {

class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
    virtual Result<void> setValue(const std::string& key, nlohmann::json value) = 0;
    // When the stored defaults existed but could not be read: what became of them, for the
    // activity log. Nothing when they were read or there were none.
    virtual std::optional<std::string> unreadableNotice() const = 0;

    // Absent, or anything but a JSON Boolean, reads as false.
    bool boolForKey(const std::string& key) const {
        auto stored = value(key);
        return stored && stored->is_boolean() && stored->get<bool>();
    }
    Result<void> setBool(const std::string& key, bool flag) { return setValue(key, flag); }
};

}  // namespace quorvi
