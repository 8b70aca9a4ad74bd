// Builds a connection's TLS context (which opens the profile's key or pkcs12, and so runs its key
// derivations) on a thread of its own, so that a stop during the derivation ends the connect at
// once instead of waiting for it. The step works on its own copies of the options and the key's
// password; the password's copy is wiped when the step ends.
// Thread: called on the session's connect thread; see ovpn/StoppableWork.h for the step's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ovpn/ProfileParser.h"
#include "ovpn/SessionControl.h"
#include "ovpn/tls/TlsContext.h"

namespace ovpn::session {

using TlsPreparation = std::variant<std::shared_ptr<tls::TlsContext>, tls::TlsFailure>;

// Nothing when the connection was stopped before the context was ready.
std::optional<TlsPreparation> prepareTlsUnlessStopped(const OptionList& options, const std::string& privateKeyPassword,
                                                      SessionControl& control);

}  // namespace ovpn::session
