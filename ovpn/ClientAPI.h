// Our OpenVPN client library's public interface, in the shape of the OpenVPN 3 core library's
// client API: a configuration record, the result of evaluating it, and the helper that holds the
// library's process-wide initialisation and evaluates configurations. Later the client itself
// (credentials, connect, callbacks, statistics) joins here.
//
// Evaluation contract (`OpenVPNClientHelper::eval_config`):
// - Lines, comments and inline sections are read by the profile validator's rules: line breaks
//   U+000A to U+000D, U+0085, U+2028, U+2029 (CR LF counts once); lines trimmed of blanks;
//   "#" and ";" lines are comments, also inside a section; a section closes only at the exact
//   line "</name>" ("</ca >" does not close "ca"). No line the validator skipped as section
//   content is ever read as a directive.
// - `error` is set when: a quote is not closed; an inline block is not closed, or another block
//   opens inside it; a <connection> block is not closed, nested or closed without opening; a
//   port (of `remote`, `port`, `rport`) is not a whole number from 1 to 65535; a protocol (of
//   `remote`, `proto`) is not one of udp, udp4, udp6, tcp, tcp4, tcp6, tcp-client, tcp4-client,
//   tcp6-client, in any letter case; the profile has no <ca> block, no `peer-fingerprint` and no
//   CA certificate in an inline pkcs12 (a pkcs12 that needs a password counts as carrying one);
//   an inline ca or cert holds no PEM X.509 certificate or one that does not parse (chains and
//   readable text before the PEM block are fine); an inline key is not a PEM private key (an
//   encrypted key is fine and its password is never asked for); a tls-auth or tls-crypt block is
//   not an "OpenVPN Static key V1" block of 256 bytes in hex (comment lines before it allowed);
//   an inline pkcs12 is not base64 PKCS#12; `static-challenge` has no text. `message` then says
//   why, in the library's own words: for developers, never for users.
// - No `remote` at all is not an error: the result has an empty `remoteHost`.
// - `remoteHost`, `remotePort`, `remoteProto` are those of the first `remote` in file order,
//   <connection> blocks included. The port comes from the remote line, else from the last
//   `port` or `rport` of its <connection> block, else of the profile, else "1194"; the protocol
//   likewise from the remote line, else `proto`, else "udp", always in lower case.
// - `autologin` is false when the profile has `auth-user-pass` (a directive or a block).
// - `externalPki` is true when the profile has an inline cert but no inline key; an inline
//   pkcs12 provides both. A profile with neither is not external PKI (user name and password).
// - `privateKeyPasswordRequired` is true when the inline key is encrypted, or when the inline
//   pkcs12's MAC verifies neither with an empty nor with an absent password.
// - `staticChallenge` is the text argument of `static-challenge`.
// - eval_config never throws and never prompts; it may run on any thread, concurrently.
#pragma once

#include <string>

#include "ovpn/InitProcess.h"

namespace ovpn::ClientAPI {

// The client configuration. Fields not set keep their defaults.
struct Config {
    std::string content;          // the profile text, UTF-8
    std::string guiVersion;       // the version the client reports to servers in its peer information
    std::string compressionMode;  // "yes", "no" or "asym": whether the client may compress
};

struct EvalConfig {
    bool error = false;
    std::string message;  // why `error` is set; the library's own words, never shown to users
    bool autologin = false;
    bool externalPki = false;
    std::string staticChallenge;
    bool privateKeyPasswordRequired = false;
    std::string remoteHost;
    std::string remotePort;
    std::string remoteProto;
};

class OpenVPNClientHelper {
public:
    EvalConfig eval_config(const Config& config) const noexcept;

private:
    InitProcess::Init init_;
};

}  // namespace ovpn::ClientAPI
