// Panels on Linux: GtkFileChooserNative (the desktop portal's chooser where there is one), modal
// to the presentation window when the application has one.
#pragma once

#include "system/Panels.h"

namespace quorvi {

class GtkPanels final : public Panels {
public:
    void runOpenPanel(const OpenPanelRequest& request, OnEnd onEnd) override;
    void runSavePanel(const SavePanelRequest& request, OnEnd onEnd) override;
};

}  // namespace quorvi
