#include "platform/PlatformRequest.h"

#include <memory>
#include <mutex>
#include <string>

#include "platform/entry/LinuxPlatformServices.h"
#include "platform/entry/PlatformEntry.h"
#include "platform/entry/ProcessEntry.h"
#include "system/GLibMainQueue.h"

namespace quorvi {
namespace {

// Requests arrive on any thread; the entry itself is made once, under this lock.
std::mutex entryMutex;
std::unique_ptr<PlatformEntry> processEntry;
std::unique_ptr<LinuxPlatformServices> linuxServices;

// The Linux services, made on the first request: the entry of the application.
Result<PlatformEntry*> entry() {
    std::lock_guard lock(entryMutex);
    if (!processEntry) {
        auto made = LinuxPlatformServices::create();
        if (!made) return made.failure();
        linuxServices = std::move(*made);
        processEntry = std::make_unique<PlatformEntry>(linuxServices->services());
    }
    return processEntry.get();
}

}  // namespace

bool installPlatformServices(const PlatformServices& services) {
    std::lock_guard lock(entryMutex);
    if (processEntry) return false;
    processEntry = std::make_unique<PlatformEntry>(services);
    return true;
}

}  // namespace quorvi

extern "C" void platform_request(const char* request, void* context, PlatformCompletion completion) {
    std::string text = request != nullptr ? request : "";
    auto entry = quorvi::entry();
    if (entry) {
        (*entry)->request(std::move(text), context, completion);
        return;
    }
    // Without services there is no platform layer yet; the answer still comes once, on the main
    // loop, and the next request tries again.
    static quorvi::GLibMainQueue mainLoop;
    mainLoop.post([context, completion, reply = quorvi::PlatformEntry::response(entry.failure())] {
        completion(context, reply.c_str());
    });
}
