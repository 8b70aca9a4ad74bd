// The one process that may write a settings file. Each process keeps its settings in memory and
// writes them whole, so two processes writing the same file (two launches without a session bus,
// or the test harness beside the application) would each drop the other's changes. The owner of
// a settings file takes this lock before it reads the file and holds it for as long as it lives;
// an owner in another process that could not take it refuses every write with kSettingsInUse.
//
// An advisory lock (flock) on "<file>.lock", released by the system when the process ends, even
// when it crashes; the lock file itself stays. Not shared within a process: a second owner of
// the same file in one process is refused like one in another process. Owned by one thread.
#pragma once

#include <filesystem>

#include "system/Result.h"

namespace quorvi {

inline constexpr const char* kSettingsInUseDomain = "com.quorvi.vpn.settings-in-use";
inline constexpr const char* kSettingsInUse =
    "Another Quorvi VPN is running with these settings, so changes made here cannot be saved. Quit this one and "
    "use the other.";

class WriterLock {
public:
    // Takes the lock for `file` if it can; its folder must exist.
    explicit WriterLock(const std::filesystem::path& file);
    ~WriterLock();
    WriterLock(WriterLock&& other) noexcept;
    WriterLock& operator=(WriterLock&&) = delete;
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    // Success while this owner holds the lock; else the failure to report instead of writing:
    // kSettingsInUse, or the system's error when the lock file cannot be opened.
    const Result<void>& held() const { return held_; }

private:
    int fd_ = -1;
    Result<void> held_;
};

}  // namespace quorvi
