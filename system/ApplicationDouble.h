// The application for tests: records the icon it was given and how often it was brought forward;
// a test decides whether icon files are readable.
#pragma once

#include <optional>

#include "system/Application.h"

namespace quorvi {

class ApplicationDouble final : public Application {
public:
    bool iconFilesReadable = true;
    std::optional<std::filesystem::path> icon;
    int activations = 0;

    bool setIconImage(const std::filesystem::path& file) override {
        if (!iconFilesReadable) return false;
        icon = file;
        return true;
    }
    void activateIgnoringOtherApps() override { ++activations; }
};

}  // namespace quorvi
