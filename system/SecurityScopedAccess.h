// Access to a file the user chose, as a sandboxed application must ask for it. Linux has no such
// sandbox extension, so nothing is ever granted; callers go on without it, as they must anyway
// when access is refused.
#pragma once

#include <filesystem>

namespace quorvi {

// Held for as long as the file is used; access that was granted would end with it.
class SecurityScopedAccess {
public:
    // Linux files are reached with the user's own permissions: there is no access to start.
    explicit SecurityScopedAccess(const std::filesystem::path&) {}
    SecurityScopedAccess(const SecurityScopedAccess&) = delete;
    SecurityScopedAccess& operator=(const SecurityScopedAccess&) = delete;
};

}  // namespace quorvi
