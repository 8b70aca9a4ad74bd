// Open and save panels. Each is attached to the presentation window (the active window, else the
// application's first normal window) when the application has one, and free-standing otherwise;
// while it is open the main loop keeps running. The chosen location, or nothing when the user
// cancelled, arrives on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvi {

struct OpenPanelRequest {
    std::string message;
    // Only files with this name extension can be chosen ("ovpn").
    std::string fileExtension;
    // The folder the panel starts in; none leaves the panel's own default.
    std::optional<std::filesystem::path> directory;
};

struct SavePanelRequest {
    // The suggested file name; only JSON files can be saved.
    std::string suggestedName;
    // The panel's title, which says what is being saved.
    std::string title;
    // The folder the panel starts in.
    std::filesystem::path directory;
};

class Panels {
public:
    using OnEnd = std::function<void(std::optional<std::filesystem::path>)>;

    virtual ~Panels() = default;

    virtual void runOpenPanel(const OpenPanelRequest& request, OnEnd onEnd) = 0;
    virtual void runSavePanel(const SavePanelRequest& request, OnEnd onEnd) = 0;
};

}  // namespace quorvi
