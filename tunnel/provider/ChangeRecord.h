// The record of everything the provider changed on the machine: the TUN link (by name and index),
// each route and policy rule it added, the kernel settings it replaced (with their values before),
// the original /etc/resolv.conf and the link it configured in systemd-resolved.
// The changes of each step are written to a root-only state file (atomically, in one write) before
// they are made, so that whatever a crashed host left behind can be undone at its next start;
// undoing something that is no longer there counts as done. The state file is read and written
// only where no other user can change it (TrustedPath.h), and undo touches only what the host can
// tell is its own: the link while the recorded index still carries the recorded qvpnN name, routes
// and rules of the host's own routing protocol (RtNetlink.h), only the kernel settings the host
// itself changes (KernelSetting.h), and resolv.conf only at the path this host is given. A new
// kind of change is a member of RecordedChanges with its note function, its JSON in
// encodeChanges/decodeChanges and its step in undo. The owner of a record serialises the calls
// (the provider holds its lock).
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
    // What the host writes in its place; the original goes back only over these bytes.
    std::optional<std::string> written = {};
    bool operator==(const ResolvConfBackup&) const = default;
};

struct RecordedChanges {
    std::string tunnelName;
    int tunnelIndex = 0;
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
    // A new record for the tunnel link `tunnelName` (at `tunnelIndex`) at `statePath`, replacing any
    // file there (undo a crashed run's record with recoverAfterCrash first).
    static Result<ChangeRecord> begin(std::filesystem::path statePath, std::string tunnelName, int tunnelIndex);

    // The changes of one step are noted here, written together by writeAhead(), and only then made:
    // one write per step however many routes and rules it adds. A change noted but then not made
    // (an equal route or rule was there already, a setting had the value already, a failure
    // stopped the step) is harmless to undo.
    void noteRoute(const Route& route);
    void noteRule(const PolicyRule& rule);
    // `original` is the value before ours; a setting noted again keeps the first.
    void noteKernelSetting(KernelSetting setting, int original);
    void noteResolvConf(ResolvConfBackup backup);
    void noteResolvedLink(int interfaceIndex);
    Result<void> writeAhead() const;

    // Reverts the rules, routes, kernel settings and DNS, keeping the tunnel link: the start of
    // settings applied again. The file keeps naming them until the next writeAhead; undoing what
    // is gone counts as done.
    Result<void> revertSettings();
    // Reverts everything and removes the state file.
    Result<void> undo();

private:
    ChangeRecord(std::filesystem::path statePath, RecordedChanges changes);

    std::filesystem::path statePath_;
    RecordedChanges changes_;
};

// Undoes what a host that did not stop cleanly left recorded at `statePath`; nothing when the
// file is not there. The state folder is made (root only) when missing. A record that names a resolv.conf other than `resolvConfPath` (the one this
// host is given) is refused whole, and stays for whoever knows which file it meant.
Result<void> recoverAfterCrash(const std::filesystem::path& statePath, const std::filesystem::path& resolvConfPath);

}  // namespace quorvi::tunnel
