// The two kernel settings that the tunnel's policy rules need, in the IPv4 configuration of
// every interface (net.ipv4.conf.all) of the calling thread's network namespace (/proc/sys/net
// follows the namespace of the thread that opens it). Both concern the kernel's check of where a
// received packet's source is reachable from (reverse-path filtering), which for the server's
// replies would otherwise find the tunnel's route to the server:
// - src_valid_mark on: the check looks the route up with the packet's mark, as the transport's
//   own packets were routed;
// - rp_filter: strict filtering (1) on any interface drops the server's replies all the same,
//   since they arrive unmarked; loose filtering (2) keeps dropping packets from addresses the
//   machine cannot reach at all. The kernel applies the larger of "all" and the interface's own.
// The provider changes them while its rules are in place and records the values it found.
// These two are all a record may name (by name, never by path): the record is read as root.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "system/Result.h"

namespace quorvi::tunnel {

enum class KernelSetting { sourceValidMark, reversePathFilter };

inline constexpr int kSourceValidMarkOn = 1;
inline constexpr int kStrictReversePathFilter = 1;
inline constexpr int kLooseReversePathFilter = 2;

// The setting's name under net.ipv4.conf.<interface>: "src_valid_mark", "rp_filter".
std::string_view kernelSettingName(KernelSetting setting);
std::optional<KernelSetting> kernelSettingNamed(std::string_view name);
// Whether the kernel takes `value` for `setting` (0 or 1; rp_filter also 2).
bool isKernelSettingValue(KernelSetting setting, int value);

Result<int> readKernelSetting(KernelSetting setting);
// A value the setting does not take is refused (EINVAL) without writing.
Result<void> writeKernelSetting(KernelSetting setting, int value);
// Whether "all" or any interface of the namespace filters strictly.
Result<bool> filtersStrictlyAnywhere();

struct KernelSettingChange {
    KernelSetting setting;
    int original = 0;
    int value = 0;
    bool operator==(const KernelSettingChange&) const = default;
};
// What the tunnel's rules need changed now, with the values found: src_valid_mark on, and
// rp_filter loosened where any interface filters strictly. Nothing for a setting that has its
// value already. Only reads: the caller records the originals before it writes.
Result<std::vector<KernelSettingChange>> reversePathCheckChanges();

}  // namespace quorvi::tunnel
