// The two scripts the shell injects into every page at document start, top frame only: the
// bridge (webview/scripts/bridge.js) and the event delivery (webview/scripts/events.js). Their
// bytes are embedded at build time; embed_page digests the same files for the page's policy.
#pragma once

#include <span>

namespace quorvi {

extern const std::span<const unsigned char> kBridgeScript;
extern const std::span<const unsigned char> kEventsScript;

}  // namespace quorvi
