// Runs an application-modal alert and waits for the user's answer on the main queue.
#pragma once

#include "system/Alerts.h"
#include "system/MainQueue.h"
#include "system/async/Task.h"

namespace quorvi {

Task<int> runModalAlert(MainQueue& queue, Alerts& alerts, AlertContent alert);

}  // namespace quorvi
