/*
 * Stores references to the platform services; Prompts owns none of them, so each must outlive it.
 */
#include "platform/prompts/Prompts.h"

namespace quorvi {

Prompts::Prompts(MainQueue& queue, Alerts& alerts, Panels& panels, UserDefaults& defaults,
                 const BundleResources& resources, Workspace& workspace, Application& application)
    : queue_(queue),
      alerts_(alerts),
      panels_(panels),
      defaults_(defaults),
      resources_(resources),
      workspace_(workspace),
      application_(application) {}

}  // namespace quorvi
