// Scriptable panels for tests: records each request and answers it through the main queue with
// the scripted location (none: the user cancelled).
#pragma once

#include <vector>

#include "system/MainQueue.h"
#include "system/Panels.h"

namespace quorvi {

class PanelsDouble final : public Panels {
public:
    explicit PanelsDouble(MainQueue& queue) : queue_(queue) {}

    std::optional<std::filesystem::path> chosenFile;
    std::optional<std::filesystem::path> saveLocation;
    std::vector<OpenPanelRequest> openRequests;
    std::vector<SavePanelRequest> saveRequests;

    void runOpenPanel(const OpenPanelRequest& request, OnEnd onEnd) override {
        openRequests.push_back(request);
        queue_.post([onEnd = std::move(onEnd), chosen = chosenFile] { onEnd(chosen); });
    }
    void runSavePanel(const SavePanelRequest& request, OnEnd onEnd) override {
        saveRequests.push_back(request);
        queue_.post([onEnd = std::move(onEnd), chosen = saveLocation] { onEnd(chosen); });
    }

private:
    MainQueue& queue_;
};

}  // namespace quorvi
