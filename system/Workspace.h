// The desktop's workspace: opening a file with its default application, and the user's home
// folder as the application should use it.
#pragma once

#include <filesystem>

namespace quorvi {

class Workspace {
public:
    virtual ~Workspace() = default;

    // Hands the file to its default application; whether it opens is not reported.
    virtual void openFile(const std::filesystem::path& file) = 0;
    virtual std::filesystem::path homeFolder() const = 0;
};

}  // namespace quorvi
