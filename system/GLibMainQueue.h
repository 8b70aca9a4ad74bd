// MainQueue over a GLib main context: the application's main loop (GTK runs the default
// context). Each post is a source attached to the context, so posting is safe from any thread.
#pragma once

#include <glib.h>

#include "system/MainQueue.h"

namespace quorvi {

class GLibMainQueue final : public MainQueue {
public:
    // `context` is the context the main thread iterates; null means the default context.
    explicit GLibMainQueue(GMainContext* context = nullptr);
    ~GLibMainQueue() override;
    GLibMainQueue(const GLibMainQueue&) = delete;
    GLibMainQueue& operator=(const GLibMainQueue&) = delete;

    void post(std::function<void()> work) override;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override;

private:
    void attach(GSource* source, std::function<void()> work);

    GMainContext* context_;
};

}  // namespace quorvi
