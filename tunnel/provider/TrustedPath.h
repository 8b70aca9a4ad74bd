// The places where the root host keeps files that steer what it does as root: the state file
// (what to undo) and resolv.conf (whose original it copies and puts back). A folder is trusted
// when it and every folder above it is a real folder (no symbolic link on the way), owned by root,
// and writable by no one else. A folder above may be writable by others when it has the sticky
// bit and belongs to root, as /tmp: others may add entries there but can neither rename nor remove
// root's. The folder itself may not rely on that: in a sticky folder another user could still put
// a file under the name the host is about to read. A file in a trusted folder must be a regular
// file (not a link), owned by root and writable by no one else.
//
// Each check walks the path one folder at a time through descriptors (openat with O_NOFOLLOW,
// then fstat of what was opened), so that nothing can be swapped between a check and what it
// checked; once a folder is trusted, only root can change what the path names.
// "Root" is the host's own user: root as it runs (the test's user where a test runs without root).
// Plain functions, on the caller's thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "system/Result.h"

namespace quorvi::tunnel {

inline constexpr const char* kTrustedPathDomain = "com.quorvi.vpn.tunnel.trust";

// A failure when `folder` is not trusted, or is missing.
Result<void> checkTrustedFolder(const std::filesystem::path& folder);

// Like checkTrustedFolder, but makes what is missing on the way: `folder` itself owner-only
// (0700), the folders above it 0755.
Result<void> makeTrustedFolder(const std::filesystem::path& folder);

// The content of `file` in a trusted folder, read to at most `limit` bytes (longer is a failure);
// nothing when there is no such file.
Result<std::optional<std::string>> readTrustedFile(const std::filesystem::path& file, std::size_t limit);

}  // namespace quorvi::tunnel
