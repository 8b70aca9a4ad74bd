// Key negotiation and options: what client and server say to each other inside the TLS channel
// once the handshake is done. The key method 2 messages and the classic key expansion, the
// client's peer info, the control channel's text messages, and the server's pushed options
// turned into tunnel-builder calls under the profile's own rules.
// Plain functions and small value types with no sockets, TLS or threads of their own: the
// session driver calls them on its one event-loop thread, which owns every value they return.
#pragma once

#include "ovpn/negotiation/ControlMessage.h"
#include "ovpn/negotiation/KeyExpansion.h"
#include "ovpn/negotiation/KeyMethod.h"
#include "ovpn/negotiation/PeerInfo.h"
#include "ovpn/negotiation/PushReplyCollector.h"
#include "ovpn/negotiation/PushedOptions.h"
#include "ovpn/negotiation/TunnelDescription.h"
