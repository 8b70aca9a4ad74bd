/*
 * Implements the update-framework double. The updater it starts reads and writes the framework's
 * public fields, so a test sets canCheck, automatic and lastChecked and reads the count in checks.
 * Only the delegate from the latest startUpdater call is kept, and each callback method reports
 * whether such a delegate exists.
 */
#include "system/UpdateFrameworkDouble.h"

namespace quorvi {
namespace {

class UpdaterDouble final : public Updater {
public:
    explicit UpdaterDouble(UpdateFrameworkDouble& framework) : framework_(framework) {}

    void checkForUpdates() override { ++framework_.checks; }
    bool canCheckForUpdates() const override { return framework_.canCheck; }
    bool automaticallyChecksForUpdates() const override { return framework_.automatic; }
    void setAutomaticallyChecksForUpdates(bool automatic) override { framework_.automatic = automatic; }
    std::optional<std::chrono::system_clock::time_point> lastUpdateCheckDate() const override {
        return framework_.lastChecked;
    }

private:
    // The framework is held by reference, so an updater must not be used after its framework is
    // destroyed.
    UpdateFrameworkDouble& framework_;
};

}  // namespace

std::unique_ptr<Updater> UpdateFrameworkDouble::startUpdater(UpdaterDelegate& delegate) {
    ++starts;
    delegate_ = &delegate;
    return std::make_unique<UpdaterDouble>(*this);
}

std::optional<bool> UpdateFrameworkDouble::postponeRelaunch() {
    if (delegate_ == nullptr) return std::nullopt;
    // Each call to the relaunch callback given to the delegate adds one to relaunches, whether the
    // delegate calls it now or later. The callback captures this, so it must not run after the
    // framework is gone.
    return delegate_->updaterShouldPostponeRelaunch([this] { ++relaunches; });
}

bool UpdateFrameworkDouble::willRelaunch() {
    if (delegate_ == nullptr) return false;
    delegate_->updaterWillRelaunchApplication();
    return true;
}

bool UpdateFrameworkDouble::abort(const Failure& error) {
    if (delegate_ == nullptr) return false;
    delegate_->updaterDidAbort(error);
    return true;
}

}  // namespace quorvi
