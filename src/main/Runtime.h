// Runtime: the shell's one state record, created at start and kept until the process ends. It is
// shared by the main thread and the runtime's worker threads; its three mutexes (never held two
// at once) and two atomic flags are their only synchronisation.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "src/main/OperationLock.h"

namespace quorvi {

struct Runtime {
    std::mutex last_snapshot_mutex;
    nlohmann::json last_snapshot;  // null until the first snapshot is applied

    OperationLock operation_lock;

    std::mutex tray_key_mutex;
    std::string tray_key;  // key of the last completed menu-bar menu rebuild

    std::mutex appearance_mutex;
    std::string appearance;  // the appearance last applied to the window "main"

    std::atomic<bool> allow_exit{false};  // only ever goes from false to true
    std::atomic<bool> quitting{false};

    nlohmann::json snapshot_copy() {
        std::lock_guard lock(last_snapshot_mutex);
        return last_snapshot;
    }
};

}  // namespace quorvi
