#include "platform/updates/UpdateInstallGate.h"

#include <utility>

namespace quorvi {

Task<Result<void>> UpdateInstallGate::run() {
    if (!continuation_ || preparing_) co_return Result<void>{};
    preparing_ = true;
    auto prepared = co_await prepare_();
    if (!prepared) {
        preparing_ = false;
        co_return prepared;
    }
    // The framework may have aborted meanwhile and dropped the callback: then nothing relaunches.
    if (auto continuation = std::exchange(continuation_, nullptr)) continuation();
    preparing_ = false;
    co_return Result<void>{};
}

}  // namespace quorvi
