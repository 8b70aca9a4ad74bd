/*
 * Reads and writes two IPv4 kernel settings through their /proc/sys files under the "all" folder.
 * It also works out which changes the tunnel needs: src_valid_mark set to kSourceValidMarkOn, and
 * rp_filter loosened only when some interface filters strictly. reversePathCheckChanges reads each
 * current value and returns only the settings that differ, each with its original so the change
 * record can restore it.
 */
#include "tunnel/provider/KernelSetting.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "system/FileReading.h"

namespace quorvi::tunnel {
namespace {

constexpr const char* kConfigurationFolder = "/proc/sys/net/ipv4/conf";

// Without an interface, the path is the one under "all".
std::filesystem::path settingPath(KernelSetting setting, const std::string& interface = "all") {
    return std::filesystem::path(kConfigurationFolder) / interface / std::string(kernelSettingName(setting));
}

Result<int> readValue(KernelSetting setting, const std::filesystem::path& path) {
    auto text = readFile(path);
    if (!text) return text.failure();
    while (!text->empty() && text->back() == '\n') text->pop_back();
    // Exactly one digit must remain once trailing newlines are stripped: "1\n" reads as 1, while
    // "10" or an empty file gives EINVAL.
    if (text->size() != 1 || !isKernelSettingValue(setting, (*text)[0] - '0')) return posixFailure(EINVAL);
    return (*text)[0] - '0';
}

}  // namespace

std::string_view kernelSettingName(KernelSetting setting) {
    // Every setting other than sourceValidMark is named rp_filter.
    return setting == KernelSetting::sourceValidMark ? "src_valid_mark" : "rp_filter";
}

std::optional<KernelSetting> kernelSettingNamed(std::string_view name) {
    for (KernelSetting setting : {KernelSetting::sourceValidMark, KernelSetting::reversePathFilter}) {
        if (kernelSettingName(setting) == name) return setting;
    }
    return std::nullopt;
}

bool isKernelSettingValue(KernelSetting setting, int value) {
    return value >= 0 && value <= (setting == KernelSetting::reversePathFilter ? 2 : 1);
}

Result<int> readKernelSetting(KernelSetting setting) { return readValue(setting, settingPath(setting)); }

Result<void> writeKernelSetting(KernelSetting setting, int value) {
    if (!isKernelSettingValue(setting, value)) return posixFailure(EINVAL);
    // No O_CREAT, so a missing setting file fails with errno instead of being made.
    const int descriptor = ::open(settingPath(setting).c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) return posixFailure(errno);
    const char digit = static_cast<char>('0' + value);
    const ssize_t written = ::write(descriptor, &digit, 1);
    // errno is saved before close can change it. A write of zero bytes is reported as EIO.
    const int error = errno;
    ::close(descriptor);
    if (written != 1) return posixFailure(written < 0 ? error : EIO);
    return {};
}

Result<bool> filtersStrictlyAnywhere() {
    std::error_code error;
    std::filesystem::directory_iterator entries(kConfigurationFolder, error);
    // The error_code form does not throw. The loop stops at the first listing error, which is
    // reported after it.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        // "default" is what interfaces made later start with: "all" covers them once raised.
        if (entries->path().filename() == "default") continue;
        auto value = readValue(KernelSetting::reversePathFilter, entries->path() / "rp_filter");
        // An interface that went since the listing has nothing to filter.
        if (!value && value.failure().code == ENOENT) continue;
        if (!value) return value.failure();
        // The first interface found filtering strictly settles the answer; the rest are not read.
        if (*value == kStrictReversePathFilter) return true;
    }
    if (error) return posixFailure(error.value());
    return false;
}

Result<std::vector<KernelSettingChange>> reversePathCheckChanges() {
    std::vector<KernelSettingChange> changes;
    const auto wanted = [&](KernelSetting setting, int value) -> Result<void> {
        auto original = readKernelSetting(setting);
        if (!original) return original.failure();
        // A setting already at the wanted value gives no change, so nothing is recorded or
        // restored for it.
        if (*original != value) changes.push_back({setting, *original, value});
        return {};
    };
    if (auto on = wanted(KernelSetting::sourceValidMark, kSourceValidMarkOn); !on) return on.failure();
    auto strict = filtersStrictlyAnywhere();
    if (!strict) return strict.failure();
    // rp_filter is read and possibly loosened only when some interface filters strictly.
    if (*strict) {
        if (auto loose = wanted(KernelSetting::reversePathFilter, kLooseReversePathFilter); !loose) return loose.failure();
    }
    return changes;
}

}  // namespace quorvi::tunnel
