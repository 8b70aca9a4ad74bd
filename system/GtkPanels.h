// Panels on Linux: GtkFileChooserNative (the desktop portal's chooser where there is one), modal
// to the presentation window when the application has one.
#pragma once

#include <string>
#include <string_view>

#include "system/Panels.h"

namespace quorvi {

// The file-name pattern of the open panel's filter: names ending in "." + `extension` in any
// letter case ("*.[oO][vV][pP][nN]"), since the profile store accepts "Office.OVPN" as well and
// filter patterns, the desktop portal's included, are matched case-sensitively.
std::string anyCaseExtensionPattern(std::string_view extension);

class GtkPanels final : public Panels {
public:
    void runOpenPanel(const OpenPanelRequest& request, OnEnd onEnd) override;
    void runSavePanel(const SavePanelRequest& request, OnEnd onEnd) override;
};

}  // namespace quorvi
