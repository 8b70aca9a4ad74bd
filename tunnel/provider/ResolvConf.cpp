/*
 * Captures resolv.conf as it was (its bytes, the link it was, or its absence), builds and writes
 * the tunnel's replacement, and later puts the capture back. readResolvConf feeds both the capture
 * and the check made at restore time: restoreResolvConf re-reads the file and acts only if it
 * still holds exactly the text the host wrote. A link is restored through placeLink, and a regular
 * file through an atomic rewrite. resolvConfText keeps only parsed addresses and plain domain
 * names, so nothing from the server can add a line of its own.
 */
#include "tunnel/provider/ResolvConf.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "system/AtomicFile.h"
#include "system/FileReading.h"
#include "tunnel/provider/IpAddress.h"

namespace quorvi::tunnel {
namespace {

constexpr const char* kRewrittenMeanwhile =
    "%s was rewritten while the tunnel ran; it stays as it is, and the copy from before the tunnel is not put back.";

// Gives filesystem errors the same posix Failure shape that the errno paths return.
Failure failureOf(const std::error_code& error) { return posixFailure(error.value()); }

// Replaces `path` with a symbolic link to `target` in one step: the link is made under a
// temporary name beside it and renamed over it.
Result<void> placeLink(const std::filesystem::path& path, const std::string& target) {
    std::filesystem::path temporary = path;
    // A name such as "resolv.conf.quorvi-1234" in the same folder keeps the rename within one
    // filesystem, so the swap happens in one step, and the pid keeps two processes from sharing a
    // temporary.
    temporary += ".quorvi-" + std::to_string(::getpid());
    std::error_code error;
    // A leftover temporary of the same name would make symlink fail with EEXIST; a missing one is
    // fine, so the error is ignored.
    std::filesystem::remove(temporary, error);
    if (::symlink(target.c_str(), temporary.c_str()) != 0) return posixFailure(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved before remove, which may change errno.
        const int renameError = errno;
        std::filesystem::remove(temporary, error);
        return posixFailure(renameError);
    }
    return {};
}

}  // namespace

bool isPlainDomainName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

Result<ResolvConfOriginal> readResolvConf(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status does not follow a link, so a link is recorded as a link and its target is
    // what goes back; a missing file is no failure and leaves existed false.
    const auto status = std::filesystem::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) return failureOf(error);
    ResolvConfOriginal original;
    if (!std::filesystem::exists(status)) return original;
    original.existed = true;
    if (std::filesystem::is_symlink(status)) {
        const auto target = std::filesystem::read_symlink(path, error);
        if (error) return failureOf(error);
        original.linkTarget = target.string();
        return original;
    }
    auto bytes = readFile(path);
    if (!bytes) return bytes.failure();
    original.bytes = std::move(*bytes);
    return original;
}

Result<void> restoreResolvConf(const std::filesystem::path& path, const ResolvConfOriginal& original,
                               const std::optional<std::string>& written) {
    if (written) {
        auto current = readResolvConf(path);
        if (!current) return current.failure();
        // Gone, turned into a link, or holding other bytes all count as someone else's newer file,
        // and the restore succeeds without touching it.
        if (!current->existed || !current->linkTarget.empty() || current->bytes != *written) {
            g_message(kRewrittenMeanwhile, path.c_str());
            return {};
        }
    }
    // The file did not exist before the tunnel, so the host's file is removed rather than
    // replaced.
    if (!original.existed) {
        std::error_code error;
        std::filesystem::remove(path, error);
        if (error) return failureOf(error);
        return {};
    }
    if (!original.linkTarget.empty()) return placeLink(path, original.linkTarget);
    return writeFileAtomically(path, original.bytes, FileAccess::systemDefault);
}

std::string resolvConfText(const DNSSettings& settings) {
    std::string text = "# Written by Quorvi VPN for its tunnel; the previous file returns when the tunnel ends.\n";
    // The names come from the server: only real addresses and plain domain names are written,
    // so that nothing it sends can add a line of its own to the file.
    for (const std::string& server : settings.servers) {
        // Text that does not parse as an address is dropped, for example a value carrying a
        // newline.
        if (parseIpAddress(server)) text += "nameserver " + server + "\n";
    }
    std::string search;
    for (const std::string& domain : settings.searchDomains) {
        if (isPlainDomainName(domain)) search += " " + domain;
    }
    // For example, the domains "a.example" and "b.example" give "search a.example b.example"; with
    // no valid domain, no search line is written.
    if (!search.empty()) text += "search" + search + "\n";
    return text;
}

Result<void> writeResolvConf(const std::filesystem::path& path, const DNSSettings& settings) {
    // Readable by every user, as resolv.conf must be: every program's resolver reads it.
    return writeFileAtomically(path, resolvConfText(settings), FileAccess::systemDefault);
}

}  // namespace quorvi::tunnel
