// Decides whether an OpenVPN profile file may be imported, and turns an accepted one into a
// profile record that is not stored yet. The policy: routed TUN tunnels only, certificates and
// keys embedded in the file, no credential files, the server certificate always verified as a
// server's, and a fixed list of allowed directives. Stateless but for three constant name sets,
// so callable from any thread: the application validates on its main thread, the tunnel host
// checks the text on its loop and leaves the costly evaluation to a thread of its own.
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

// A text that passed the policy checks and awaits the evaluation.
struct CheckedProfile {
    std::string text;  // the text to keep, as in ValidatedProfile
    bool defaultRouteRequested = false;
};

class ProfileValidator {
public:
    static constexpr std::size_t kMaximumBytes = 1'048'576;
    // What the checks append to a text that has no "remote-cert-tls server" line.
    static constexpr std::string_view kRemoteCertificateSuffix = "\nremote-cert-tls server\n";
    // The longest text that the checks keep.
    static constexpr std::size_t kMaximumTextBytes = kMaximumBytes + kRemoteCertificateSuffix.size();
    static constexpr std::size_t kMaximumNameCharacters = 80;

    // Its own refusals are AppFailures; a failed evaluation is the engine's error, unchanged.
    // The two steps below, one after the other.
    static Result<ValidatedProfile> validate(std::string_view bytes, std::string_view proposedName);
    // The policy checks of the bytes: one pass over at most kMaximumBytes, no cryptography.
    static Result<CheckedProfile> checkText(std::string_view bytes);
    // The same checks of a text that they kept (at most kMaximumTextBytes), as the application
    // sends it to the tunnel host.
    static Result<CheckedProfile> checkKeptText(std::string_view text);
    // The engine's evaluation of a checked text (certificates, keys, and key derivations up to
    // the library's bound for one profile) and the record.
    static Result<ValidatedProfile> evaluate(CheckedProfile checked, std::string_view proposedName);

private:
    static Result<CheckedProfile> checkBytes(std::string_view bytes, std::size_t maximumBytes);
};

}  // namespace quorvi
