// The record of everything the provider changed on the machine: the TUN link, each route and
// policy rule it added, the kernel settings it replaced (with their values before), the original /etc/resolv.conf and
// the link it configured in systemd-resolved. Each change
// is written to a root-only state file (atomically) before it is made, so that whatever a crashed
// host left behind can be undone at its next start; undoing something that is no longer there
// counts as done. The owner of a record serialises the calls (the provider holds its lock).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/Result.h"
#include "tunnel/provider/KernelSetting.h"
#include "tunnel/provider/ResolvConf.h"
#include "tunnel/provider/TunnelPlan.h"

namespace quorvi::tunnel {

struct ResolvConfBackup {
    std::filesystem::path path;
    ResolvConfOriginal original;
    bool operator==(const ResolvConfBackup&) const = default;
};

struct RecordedChanges {
    std::string tunnelName;
    std::vector<Route> routes;
    std::vector<PolicyRule> rules;
    std::map<KernelSetting, int> kernelSettings;  // the values before ours
    std::optional<ResolvConfBackup> resolvConf;
    std::optional<int> resolvedLink;
    bool operator==(const RecordedChanges&) const = default;
};

inline constexpr const char* kChangeRecordDomain = "com.quorvi.vpn.tunnel.record";

std::string encodeChanges(const RecordedChanges& changes);
// The changes of a state file's text; a failure for anything we did not write.
Result<RecordedChanges> decodeChanges(std::string_view text);

class ChangeRecord {
public:
    // A new record for the tunnel link `tunnelName` at `statePath`, replacing any file there (undo
    // a crashed run's record with recoverAfterCrash first).
    static Result<ChangeRecord> begin(std::filesystem::path statePath, std::string tunnelName);

    Result<void> willAddRoute(const Route& route);
    // The route was not added after all (an equal one was there), or it has been removed.
    Result<void> forgetRoute(const Route& route);
    Result<void> willAddRule(const PolicyRule& rule);
    // The rule was not added after all (an equal one was there).
    Result<void> forgetRule(const PolicyRule& rule);
    Result<void> willChangeKernelSetting(KernelSetting setting, int original);
    const std::optional<ResolvConfBackup>& resolvConf() const { return changes_.resolvConf; }
    Result<void> willRewriteResolvConf(ResolvConfBackup backup);
    Result<void> willConfigureResolvedLink(int interfaceIndex);

    // Reverts the routes, rules and DNS, keeping the tunnel link: the start of settings applied again.
    Result<void> revertSettings();
    // Reverts everything and removes the state file.
    Result<void> undo();

private:
    ChangeRecord(std::filesystem::path statePath, RecordedChanges changes);
    Result<void> save() const;

    std::filesystem::path statePath_;
    RecordedChanges changes_;
};

// Undoes what a host that did not stop cleanly left recorded at `statePath`; nothing when the
// file is not there.
Result<void> recoverAfterCrash(const std::filesystem::path& statePath);

}  // namespace quorvi::tunnel
