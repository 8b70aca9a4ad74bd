// The application-update framework: a standard updater controller, created with the
// application's delegate and started at once, that checks for updates on the user's request,
// keeps the automatic-check setting and the date of its last check, and asks its delegate before
// it relaunches the application to install an update. Every call and callback happens on the
// main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "system/Failure.h"

namespace quorvi {

class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;

    virtual void updaterWillRelaunchApplication() = 0;
    // True holds the relaunch until `relaunch` is called.
    virtual bool updaterShouldPostponeRelaunch(std::function<void()> relaunch) = 0;
    virtual void updaterDidAbort(const Failure& error) = 0;
};

class Updater {
public:
    virtual ~Updater() = default;

    // The check the user asked for.
    virtual void checkForUpdates() = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool automatic) = 0;
    virtual std::optional<std::chrono::system_clock::time_point> lastUpdateCheckDate() const = 0;
};

class UpdateFramework {
public:
    virtual ~UpdateFramework() = default;

    // The standard updater controller, started. The delegate outlives it.
    virtual std::unique_ptr<Updater> startUpdater(UpdaterDelegate& delegate) = 0;
};

}  // namespace quorvi
