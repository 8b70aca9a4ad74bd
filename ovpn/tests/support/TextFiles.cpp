/*
 * Provides whole-file reads and writes and a temporary directory that removes itself. writeFile
 * replaces the file's contents, flushes, and only then sets the mode. TempDir runs the leftover
 * sweep before calling mkdtemp for its own directory, so directories left by earlier runs are
 * swept first.
 */
#include "ovpn/tests/support/TextFiles.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "ovpn/tests/support/LeftoverSweep.h"

namespace ovpn::testing {

// A stream that fails to open yields no characters, so an unreadable file reads as an empty
// string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

::testing::AssertionResult writeFile(const std::filesystem::path& path, std::string_view text,
                                     std::filesystem::perms mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // The inner scope closes the stream before the mode is set. A failed flush is reported
        // with the path.
        if (!out.flush()) return ::testing::AssertionFailure() << "cannot write " << path;
    }
    std::error_code error;
    std::filesystem::permissions(path, mode, error);
    if (error) return ::testing::AssertionFailure() << "cannot set the mode of " << path << ": " << error.message();
    return ::testing::AssertionSuccess();
}

TempDir::TempDir(std::string_view purpose) {
    sweepLeftoversOnce();
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) /
                           (runPrefix() + "-" + std::string(purpose) + "-XXXXXX"))
                              .string();
    // mkdtemp rewrites the trailing XXXXXX in place. On failure path_ stays empty, which path()
    // reports and the destructor skips.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace ovpn::testing
