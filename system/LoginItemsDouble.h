// Login items for tests: keeps whether the application is registered; either call fails on
// demand with the scripted failure.
#pragma once

#include <optional>

#include "system/LoginItems.h"
#include "system/MainQueue.h"

namespace quorvi {

class LoginItemsDouble final : public LoginItems {
public:
    explicit LoginItemsDouble(MainQueue& queue) : queue_(queue) {}

    bool registered = false;
    std::optional<Failure> registerFailure;
    std::optional<Failure> unregisterFailure;
    int registers = 0;
    int unregisters = 0;

    Result<void> registerMainApp() override {
        ++registers;
        if (registerFailure) return *registerFailure;
        registered = true;
        return {};
    }
    void unregisterMainApp(std::function<void(Result<void>)> onDone) override {
        ++unregisters;
        Result<void> outcome;
        if (unregisterFailure) outcome = *unregisterFailure;
        else registered = false;
        queue_.post([onDone = std::move(onDone), outcome] { onDone(outcome); });
    }

private:
    MainQueue& queue_;
};

}  // namespace quorvi
