// The update coordinator: starts the update framework's updater, reports the update state for the
// snapshot, runs user-initiated checks, sets the automatic-check setting and, as the updater's
// delegate, postpones every relaunch until the install gate has disconnected the VPN. When that
// fails, an alert says so and "checkForUpdates" retries.
//
// Main thread only: the framework's callbacks arrive there and change the fields directly.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "platform/updates/UpdateInstallGate.h"
#include "system/Alerts.h"
#include "system/Application.h"
#include "system/MainQueue.h"
#include "system/UpdateFramework.h"

namespace quorvi {

class UpdateController final : public UpdaterDelegate, public std::enable_shared_from_this<UpdateController> {
public:
    // Starts the framework's updater at once, with this coordinator as its delegate.
    static std::shared_ptr<UpdateController> create(MainQueue& queue, UpdateFramework& framework, Alerts& alerts,
                                                     Application& application, UpdateInstallGate::Prepare prepare);

    // The `UpdateState` object: available, canCheck, retryInstallation, automatic, installing,
    // lastChecked.
    nlohmann::json snapshot() const;
    bool isInstalling() const { return relaunching_ || installation_.preparing(); }
    Result<void> checkForUpdates();
    void setAutomatic(bool automatic);
    // Runs the gate; a failure is shown in an alert and never returned.
    Task<void> runInstallation();

    void updaterWillRelaunchApplication() override;
    bool updaterShouldPostponeRelaunch(std::function<void()> relaunch) override;
    void updaterDidAbort(const Failure& error) override;

    UpdateController(MainQueue& queue, Alerts& alerts, Application& application, UpdateInstallGate::Prepare prepare);

private:
    void startInstallation();

    MainQueue& queue_;
    Alerts& alerts_;
    Application& application_;
    std::unique_ptr<Updater> controller_;
    UpdateInstallGate installation_;
    bool relaunching_ = false;
};

}  // namespace quorvi
