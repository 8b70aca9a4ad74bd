// A workspace for tests: records the files it was asked to open; the home folder is the test's.
#pragma once

#include <vector>

#include "system/Workspace.h"

namespace quorvi {

class WorkspaceDouble final : public Workspace {
public:
    std::filesystem::path home;
    std::vector<std::filesystem::path> openedFiles;

    void openFile(const std::filesystem::path& file) override { openedFiles.push_back(file); }
    std::filesystem::path homeFolder() const override { return home; }
};

}  // namespace quorvi
