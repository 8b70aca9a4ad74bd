// Whole-file reads and writes for the harness's configurations, scripts, keys and logs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace ovpn::testing {

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// Replaces the file with `text`, with the permission bits `mode`.
::testing::AssertionResult writeFile(const std::filesystem::path& path, std::string_view text,
                                     std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::owner_write);

// A directory of the running test process below the system's temporary directory, removed with
// everything in it when the object goes. Its name starts with the run's prefix and pid, so the
// sweep of a later run removes it if this process is killed.
class TempDir {
public:
    explicit TempDir(std::string_view purpose);
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    // Empty when the directory could not be made.
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace ovpn::testing
