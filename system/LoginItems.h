// Launch at login: the application's own login item, registered and removed on request.
#pragma once

#include <functional>

#include "system/Result.h"

namespace quorvi {

class LoginItems {
public:
    virtual ~LoginItems() = default;

    // Registers the application to start at login; fails with the system's error.
    virtual Result<void> registerMainApp() = 0;
    // Removes that registration; the outcome arrives on the main thread.
    virtual void unregisterMainApp(std::function<void(Result<void>)> onDone) = 0;
};

}  // namespace quorvi
