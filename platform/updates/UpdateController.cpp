/*
 * Coordinates the update framework with the VPN: every relaunch the framework offers is held in
 * the install gate while the gate's prepare step runs, and it is released only if that step
 * succeeds. The framework's delegate callbacks set relaunching_ and the gate's held callback.
 * Together with the gate's preparing flag, these drive the snapshot and decide whether a check is
 * refused, becomes a retry of the held installation or goes to the framework. Installations run as
 * spawned tasks on the main queue; a failed one ends in a modal alert.
 */
#include "platform/updates/UpdateController.h"

#include "platform/prompts/ModalAlert.h"
#include "platform/records/AppFailure.h"
#include "platform/records/Clock.h"

namespace quorvi {
namespace {

constexpr const char* kUpdateInstalling = "An update is being installed.";
constexpr const char* kCheckAlreadyOpen = "An update check or installation is already open.";
constexpr const char* kWaitingForVPN = "The update is waiting for your VPN to stop.";
// Starts with a space because it is appended directly to the failure description.
constexpr const char* kStillRunning =
    " Your current app is still running. Use Retry installation in Settings when you are ready.";

// The task holds a shared_ptr, so the controller stays alive until the installation and its alert
// are done.
Task<void> installationTask(std::shared_ptr<UpdateController> updates) {
    co_await updates->runInstallation();
}

}  // namespace

UpdateController::UpdateController(MainQueue& queue, Alerts& alerts, Application& application,
                                   UpdateInstallGate::Prepare prepare)
    : queue_(queue), alerts_(alerts), application_(application), installation_(std::move(prepare)) {}

std::shared_ptr<UpdateController> UpdateController::create(MainQueue& queue, UpdateFramework& framework,
                                                           Alerts& alerts, Application& application,
                                                           UpdateInstallGate::Prepare prepare) {
    // The controller must already be owned by a shared_ptr before the framework can call it,
    // because the delegate callbacks use shared_from_this and weak_from_this.
    auto updates = std::make_shared<UpdateController>(queue, alerts, application, std::move(prepare));
    updates->controller_ = framework.startUpdater(*updates);
    return updates;
}

nlohmann::json UpdateController::snapshot() const {
    const bool installing = isInstalling();
    // For example, after a failed disconnect held is true and installing is false, so canCheck and
    // retryInstallation are both true even when the framework itself cannot check.
    const bool held = installation_.hasContinuation();
    const auto lastChecked = controller_->lastUpdateCheckDate();
    return {
        {"available", true},
        {"canCheck", installing ? false : (held || controller_->canCheckForUpdates())},
        {"retryInstallation", held && !installing},
        {"automatic", controller_->automaticallyChecksForUpdates()},
        {"installing", installing},
        {"lastChecked", lastChecked ? nlohmann::json(epochMilliseconds(*lastChecked)) : nlohmann::json(nullptr)},
    };
}

Result<void> UpdateController::checkForUpdates() {
    // This refusal comes first, so neither a retry nor a check can start while the gate is
    // preparing or a relaunch is under way.
    if (isInstalling()) return AppFailure(kUpdateInstalling);
    if (installation_.hasContinuation()) {
        // The retry of an installation whose disconnect failed: its outcome shows later.
        startInstallation();
        return {};
    }
    if (!controller_->canCheckForUpdates()) return AppFailure(kCheckAlreadyOpen);
    application_.activateIgnoringOtherApps();
    controller_->checkForUpdates();
    return {};
}

void UpdateController::setAutomatic(bool automatic) {
    controller_->setAutomaticallyChecksForUpdates(automatic);
}

void UpdateController::startInstallation() {
    spawn(queue_, installationTask(shared_from_this()));
}

Task<void> UpdateController::runInstallation() {
    auto installed = co_await installation_.run();
    // This is also reached when the gate had nothing to do, so a second concurrent run shows no
    // alert.
    if (installed) co_return;
    relaunching_ = false;
    AlertContent waiting{kWaitingForVPN, installed.failure().description + kStillRunning, {"OK"}};
    co_await runModalAlert(queue_, alerts_, std::move(waiting));
}

void UpdateController::updaterWillRelaunchApplication() {
    relaunching_ = true;
}

bool UpdateController::updaterShouldPostponeRelaunch(std::function<void()> relaunch) {
    // The held callback marks the relaunch through a weak pointer, so a destroyed controller is
    // never touched. It also replaces any callback held before.
    installation_.setContinuation([weak = weak_from_this(), relaunch = std::move(relaunch)] {
        if (auto self = weak.lock()) self->relaunching_ = true;
        relaunch();
    });
    startInstallation();
    return true;
}

void UpdateController::updaterDidAbort(const Failure&) {
    // The framework tells the user about its own failures; the coordinator only lets go.
    relaunching_ = false;
    // A run already preparing then finds no callback after its prepare step and relaunches
    // nothing.
    installation_.clearContinuation();
}

}  // namespace quorvi
