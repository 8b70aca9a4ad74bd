// The watch on the machine's default routes: an rtnetlink socket that hears every route change
// (IPv4 and IPv6 route groups) and, after each, counts the main table's default routes outside
// our tunnel links. defaultRouteLost() is called when the last one goes, defaultRouteReturned()
// when one comes back. Runs on the GLib main context given at start (an fd watch): the callbacks
// are called there, and the watch must be stopped (destroyed) on that context's thread.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>

#include "system/Result.h"
#include "tunnel/provider/RtNetlink.h"

namespace quorvi::tunnel {

struct NetworkWatchCallbacks {
    std::function<void()> defaultRouteLost;
    std::function<void()> defaultRouteReturned;
};

class NetworkWatch {
public:
    // Watches the network namespace of the calling thread; null `context` means the default one.
    static Result<std::unique_ptr<NetworkWatch>> start(GMainContext* context, NetworkWatchCallbacks callbacks);
    ~NetworkWatch();
    NetworkWatch(const NetworkWatch&) = delete;
    NetworkWatch& operator=(const NetworkWatch&) = delete;

    bool hasDefaultRoute() const { return hasDefaultRoute_; }

    NetworkWatch(RtNetlink events, RtNetlink queries, NetworkWatchCallbacks callbacks);

private:
    static gboolean onReadable(gint descriptor, GIOCondition condition, gpointer self);
    Result<bool> countDefaultRoutes();
    void check();

    RtNetlink events_;
    RtNetlink queries_;
    NetworkWatchCallbacks callbacks_;
    bool hasDefaultRoute_ = false;
    GSource* source_ = nullptr;
};

}  // namespace quorvi::tunnel
