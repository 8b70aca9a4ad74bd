// Alerts on Linux: GTK message dialogs, modal to the application. The dialog is shown without
// being presented, so an alert alone does not pull the application in front of another one.
#pragma once

#include "system/Alerts.h"

namespace quorvi {

class GtkAlerts final : public Alerts {
public:
    void runModal(const AlertContent& alert, std::function<void(int response)> onAnswer) override;
};

}  // namespace quorvi
