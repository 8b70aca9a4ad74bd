/*
 * Starts a network watch whose two callbacks pass the network's loss and return on to the host.
 */
#include "tunnel/NetworkFollowing.h"

namespace quorvi::tunnel {

Result<std::unique_ptr<NetworkWatch>> followNetwork(TunnelHost& host, GMainContext* context) {
    return NetworkWatch::start(context, {[&host] { host.networkLost(); }, [&host] { host.networkReturned(); }});
}

}  // namespace quorvi::tunnel
