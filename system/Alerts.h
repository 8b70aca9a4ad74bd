// Application-modal alerts: a message, an informative text and buttons that answer 1000, 1001, ...
// in the order they were added. The alert is modal to the whole application and stands on its
// own (it is not a sheet of any window).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quorvi {

inline constexpr int kAlertFirstButtonReturn = 1000;
inline constexpr int kAlertSecondButtonReturn = 1001;
// The alert was closed without choosing a button.
inline constexpr int kAlertDismissed = 0;

struct AlertContent {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
};

class Alerts {
public:
    virtual ~Alerts() = default;

    // Shows the alert; `onAnswer` receives the chosen button's response on the main thread.
    virtual void runModal(const AlertContent& alert, std::function<void(int response)> onAnswer) = 0;
};

}  // namespace quorvi
