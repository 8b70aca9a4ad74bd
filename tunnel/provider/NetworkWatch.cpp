#include "tunnel/provider/NetworkWatch.h"

#include <glib-unix.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>

#include "tunnel/provider/TunDevice.h"

namespace quorvi::tunnel {
namespace {

// Our own tunnel links never count: a default route through one is no way to the server.
bool isTunnelLink(int interfaceIndex) {
    char name[IF_NAMESIZE] = {};
    if (interfaceIndex == 0 || if_indextoname(static_cast<unsigned>(interfaceIndex), name) == nullptr) return false;
    return std::strncmp(name, kTunNamePrefix, std::strlen(kTunNamePrefix)) == 0;
}

}  // namespace

Result<std::unique_ptr<NetworkWatch>> NetworkWatch::start(GMainContext* context, NetworkWatchCallbacks callbacks) {
    auto events = RtNetlink::open(RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
    if (!events) return events.failure();
    auto queries = RtNetlink::open();
    if (!queries) return queries.failure();
    auto watch = std::make_unique<NetworkWatch>(std::move(*events), std::move(*queries), std::move(callbacks));
    // Joined before the first count, so that no change between the two goes unheard.
    auto counted = watch->countDefaultRoutes();
    if (!counted) return counted.failure();
    watch->hasDefaultRoute_ = *counted;
    watch->source_ = g_unix_fd_source_new(watch->events_.descriptor(), G_IO_IN);
    g_source_set_callback(watch->source_, G_SOURCE_FUNC(&NetworkWatch::onReadable), watch.get(), nullptr);
    g_source_attach(watch->source_, context);
    return watch;
}

NetworkWatch::NetworkWatch(RtNetlink events, RtNetlink queries, NetworkWatchCallbacks callbacks)
    : events_(std::move(events)), queries_(std::move(queries)), callbacks_(std::move(callbacks)) {}

NetworkWatch::~NetworkWatch() {
    if (source_ != nullptr) {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
}

Result<bool> NetworkWatch::countDefaultRoutes() {
    auto routes = queries_.defaultRoutes();
    if (!routes) return routes.failure();
    return std::any_of(routes->begin(), routes->end(), [](const DefaultRoute& route) { return !isTunnelLink(route.interfaceIndex); });
}

gboolean NetworkWatch::onReadable(gint, GIOCondition, gpointer self) {
    static_cast<NetworkWatch*>(self)->check();
    return G_SOURCE_CONTINUE;
}

void NetworkWatch::check() {
    auto changed = events_.drainRouteChanges();
    // A socket that fails to read keeps the last state: the next change is read again.
    if (!changed || !*changed) return;
    auto present = countDefaultRoutes();
    if (!present || *present == hasDefaultRoute_) return;
    hasDefaultRoute_ = *present;
    const auto& callback = hasDefaultRoute_ ? callbacks_.defaultRouteReturned : callbacks_.defaultRouteLost;
    if (callback) callback();
}

}  // namespace quorvi::tunnel
