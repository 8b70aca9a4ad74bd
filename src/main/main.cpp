// Quorvi VPN: the application's entry point.
#include <span>

#include "src/main/AppConfig.h"
#include "src/main/StartUp.h"

int main(int argc, char** argv) {
    // The flag is read from the arguments once, before start-up, and captured by value, so the
    // factory sets it on the context it returns.
    bool automation = quorvi::automation_requested(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
    return quorvi::start_application([automation] {
        auto context = quorvi::app_context();
        context.automation = automation;
        return context;
    });
}
