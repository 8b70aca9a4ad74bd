// The text messages the server sends on the control channel once the key exchange is done
// (PUSH_REPLY, AUTH_FAILED, RESTART, ...), told apart by their keyword. A plain function; the
// session driver's thread calls it.
#pragma once

#include <string>
#include <string_view>

namespace ovpn::negotiation {

enum class ControlMessageKind { pushReply, authFailed, authPending, restart, halt, exit, info, infoPre, unknown };

struct ControlMessage {
    ControlMessageKind kind = ControlMessageKind::unknown;
    std::string text;  // what follows the keyword and its comma; the whole message when unknown
};

// The keyword is the text up to the first comma (or the end); trailing NULs, which close each
// message on the wire, are not part of the text.
ControlMessage classifyControlMessage(std::string_view message);

}  // namespace ovpn::negotiation
