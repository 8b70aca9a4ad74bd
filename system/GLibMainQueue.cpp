#include "system/GLibMainQueue.h"

namespace quorvi {

namespace {

gboolean runOnce(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroyWork(gpointer data) {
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
    g_source_set_callback(source, runOnce, new std::function<void()>(std::move(work)), destroyWork);
    g_source_attach(source, context_);
    g_source_unref(source);
}

}  // namespace quorvi
