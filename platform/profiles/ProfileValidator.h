// Decides whether an OpenVPN profile file may be imported, and turns an accepted one into a
// profile record that is not stored yet. The policy: routed TUN tunnels only, certificates and
// keys embedded in the file, no credential files, the server certificate always verified as a
// server's, and a fixed list of allowed directives. Main thread; no state but three constant
// name sets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/records/VPNProfile.h"
#include "system/Result.h"

namespace quorvi {

struct ValidatedProfile {
    VPNProfile profile;
    // The text to keep: CR LF made LF, and "remote-cert-tls server" appended when the file had
    // no such line. The fingerprint covers exactly these bytes.
    std::string text;
};

class ProfileValidator {
public:
    static constexpr std::size_t kMaximumBytes = 1'048'576;
    static constexpr std::size_t kMaximumNameCharacters = 80;

    // Its own refusals are AppFailures; a failed evaluation is the engine's error, unchanged.
    static Result<ValidatedProfile> validate(std::string_view bytes, std::string_view proposedName);
};

}  // namespace quorvi
