// The application on Linux: the icon is GTK's default window icon (every window without its own
// uses it); activating presents each shown top-level window.
#pragma once

#include "system/Application.h"

namespace quorvi {

class GtkApplicationServices final : public Application {
public:
    bool setIconImage(const std::filesystem::path& file) override;
    void activateIgnoringOtherApps() override;
};

}  // namespace quorvi
