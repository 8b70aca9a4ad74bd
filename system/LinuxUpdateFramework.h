// Updates on Linux: the distribution's package manager updates the application, so there is no
// update feed and nothing is ever downloaded or run. The updater keeps its automatic-check
// setting and the date of its last check in user defaults; a check records the date and finds
// nothing, so the delegate is never asked to relaunch.
#pragma once

#include "system/UpdateFramework.h"
#include "system/UserDefaults.h"

namespace quorvi {

inline constexpr const char* kAutomaticUpdateChecksKey = "automaticallyChecksForUpdates";
inline constexpr const char* kLastUpdateCheckKey = "lastUpdateCheck";

class LinuxUpdateFramework final : public UpdateFramework {
public:
    explicit LinuxUpdateFramework(UserDefaults& defaults) : defaults_(defaults) {}

    std::unique_ptr<Updater> startUpdater(UpdaterDelegate& delegate) override;

private:
    UserDefaults& defaults_;
};

}  // namespace quorvi
