// The workspace on Linux: GIO launches a file's default application; the home folder is
// userHomeFolder().
#pragma once

#include "system/Workspace.h"

namespace quorvi {

class GioWorkspace final : public Workspace {
public:
    void openFile(const std::filesystem::path& file) override;
    std::filesystem::path homeFolder() const override;
};

}  // namespace quorvi
