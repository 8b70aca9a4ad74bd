#include "system/GLibMainQueue.h"

// GCC says it builds for ThreadSanitizer with __SANITIZE_THREAD__, clang with a feature test.
#if defined(__SANITIZE_THREAD__)
#define QV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_THREAD_SANITIZER 1
#endif
#endif

#if defined(QV_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace quorvi {

namespace {

// GLib hands an attached source to the thread that dispatches the context under the context's
// lock, a futex inside the uninstrumented library that ThreadSanitizer cannot see: it would take
// everything the posting thread wrote before the post for a race with the work that reads it.
// These two tell it about that ordering, on the work's own address, and are nothing otherwise.
void handedOver([[maybe_unused]] void* work) {
#if defined(QV_THREAD_SANITIZER)
    __tsan_release(work);
#endif
}

void takenOver([[maybe_unused]] void* work) {
#if defined(QV_THREAD_SANITIZER)
    __tsan_acquire(work);
#endif
}

gboolean runOnce(gpointer data) {
    takenOver(data);
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

// Called on the dispatching thread once the work has run, or on the thread that frees the
// context when it goes with the work not yet run.
void destroyWork(gpointer data) {
    takenOver(data);
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

GLibMainQueue::GLibMainQueue(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())) {}

GLibMainQueue::~GLibMainQueue() {
    g_main_context_unref(context_);
}

void GLibMainQueue::post(std::function<void()> work) {
    // An idle source at default priority: it runs in posting order with other sources and is not
    // starved by redraws, which an idle at the usual idle priority would be.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    attach(source, std::move(work));
}

void GLibMainQueue::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    attach(g_timeout_source_new(static_cast<guint>(delay.count())), std::move(work));
}

void GLibMainQueue::attach(GSource* source, std::function<void()> work) {
    auto* held = new std::function<void()>(std::move(work));
    g_source_set_callback(source, runOnce, held, destroyWork);
    // Read before the hand-over, which orders it before the work: the work may end this queue.
    GMainContext* context = context_;
    handedOver(held);
    g_source_attach(source, context);
    g_source_unref(source);
}

}  // namespace quorvi
