// The running application as the desktop sees it: its icon, and its place in front of or behind
// other applications.
#pragma once

#include <filesystem>

namespace quorvi {

class Application {
public:
    virtual ~Application() = default;

    // Makes the image in `file` the application's icon; false, with the icon unchanged, when the
    // file cannot be read as an image.
    virtual bool setIconImage(const std::filesystem::path& file) = 0;
    // Brings the application's windows to the front, even while another application is active.
    virtual void activateIgnoringOtherApps() = 0;
};

}  // namespace quorvi
