// An update framework for tests: the updater's state is the test's, and the test plays the
// delegate callbacks (postpone with a relaunch callback, will relaunch, did abort) when it wants.
#pragma once

#include <optional>

#include "system/UpdateFramework.h"

namespace quorvi {

class UpdateFrameworkDouble final : public UpdateFramework {
public:
    // The updater's state, shared with the updater it starts.
    bool canCheck = true;
    bool automatic = false;
    std::optional<std::chrono::system_clock::time_point> lastChecked;
    int checks = 0;
    int starts = 0;
    // How often the framework went on with a relaunch after its delegate let it.
    int relaunches = 0;

    std::unique_ptr<Updater> startUpdater(UpdaterDelegate& delegate) override;

    // The framework's callbacks to the started updater's delegate; false before one was started.
    // postponeRelaunch answers the delegate's reply.
    std::optional<bool> postponeRelaunch();
    bool willRelaunch();
    bool abort(const Failure& error);

private:
    UpdaterDelegate* delegate_ = nullptr;
};

}  // namespace quorvi
