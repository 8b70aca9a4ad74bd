// The transports a connection can run over, as the profile's `proto` names them. A value of its
// own, without the links themselves, so that profile readers can name it.
#pragma once

namespace ovpn::transport {

enum class Protocol { udp, tcp };

}  // namespace ovpn::transport
