// Our OpenVPN client library's public interface, in the shape of the OpenVPN 3 core library's
// client API: a configuration record, the result of evaluating it, the helper that holds the
// library's process-wide initialisation and evaluates configurations, and the client itself
// (evaluation, credentials, blocking connect, statistics, stop, pause, reconnect, and the
// callbacks its owner answers). What a connection does on the wire is a `Session`'s job (declared
// below); the client runs one and hands it the callbacks.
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

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ovpn/InitProcess.h"
#include "ovpn/SessionControl.h"
#include "ovpn/TunBuilderBase.h"

namespace ovpn::ClientAPI {

// The client configuration. Fields not set keep their defaults.
struct Config {
    std::string content;          // the profile text, UTF-8
    std::string guiVersion;       // the version the client reports to servers in its peer information
    std::string compressionMode;  // "yes", "no" or "asym": whether the client may compress
    int connTimeout = 0;          // seconds to try connecting before giving up; 0: no limit
    std::string privateKeyPassword;  // for an encrypted inline key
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

// What the user typed for this connection; empty texts when not asked for.
struct ProvideCreds {
    std::string username;
    std::string password;
    std::string response;  // the answer to the static challenge
};

// The outcome of an operation of the client: `status` names the failure for programs
// ("CONFIG_ERROR", "AUTH_FAILED", ...), `message` describes it for developers, never for users.
struct Status {
    bool error = false;
    std::string status;
    std::string message;
};

// The status of the client's own refusals; a Session names the failures of the connection.
inline constexpr const char* kConfigErrorStatus = "CONFIG_ERROR";

struct TransportStats {
    std::int64_t bytesIn = 0;   // received from the server
    std::int64_t bytesOut = 0;  // sent to the server
};

// A step of the connection ("RESOLVE", "CONNECTED", "RECONNECTING", "AUTH_FAILED", ...).
struct Event {
    bool error = false;
    bool fatal = false;  // the connection ends because of it
    std::string name;
    std::string info;    // details for developers
};

struct LogInfo {
    std::string text;
};

class LogReceiver {
public:
    virtual ~LogReceiver() = default;
    virtual void log(const LogInfo& info) = 0;
};

// Requests for a certificate and a signature that the profile leaves to an outside key store.
// The answerer fills the result fields, or sets `error` with `errorText`.
struct ExternalPKIRequestBase {
    bool error = false;
    std::string errorText;
};

struct ExternalPKICertRequest : ExternalPKIRequestBase {
    std::string cert;  // PEM
};

struct ExternalPKISignRequest : ExternalPKIRequestBase {
    std::string data;       // base64 of what to sign
    std::string algorithm;  // the padding and digest the TLS handshake asks for
    std::string sig;        // base64 of the signature
};

class ExternalPKIBase {
public:
    virtual ~ExternalPKIBase() = default;
    virtual void external_pki_cert_request(ExternalPKICertRequest& request) = 0;
    virtual void external_pki_sign_request(ExternalPKISignRequest& request) = 0;
};

class OpenVPNClient;

// One connection's work on the wire. `run` returns when the connection is over; meanwhile it
// calls the client's callbacks on its own thread and follows the requests in `control`. A
// connection that fails has reported the failure as a fatal event of the same name before `run`
// returns it as the status.
class Session {
public:
    virtual ~Session() = default;
    virtual Status run(OpenVPNClient& client, SessionControl& control, const Config& config,
                       const ProvideCreds& creds) = 0;
};

// The client. Its owner derives from it and answers the callbacks. Thread use: eval_config,
// provide_creds and connect on one thread; connect blocks that thread until the connection is
// over and makes every callback on it; stop, pause, reconnect and transport_stats are safe from
// any other thread meanwhile.
class OpenVPNClient : public TunBuilderBase, public LogReceiver, public ExternalPKIBase {
public:
    explicit OpenVPNClient(std::unique_ptr<Session> session);
    ~OpenVPNClient() override;

    // Evaluates the configuration and, when it has no error, keeps it for connect.
    EvalConfig eval_config(const Config& config);
    // Fails when no configuration has been evaluated successfully.
    Status provide_creds(const ProvideCreds& creds);
    // Runs the session on this thread until the connection is over.
    Status connect();

    TransportStats transport_stats() const;
    void stop();
    void pause(const std::string& reason);
    void reconnect(int seconds);

    // A transport socket was opened to `remote` ("UNSPEC" when not known yet): keep it out of
    // the tunnel. False refuses the socket.
    virtual bool socket_protect(int socket, std::string remote, bool ipv6) = 0;
    // The connection timed out: true pauses the client until it is told to reconnect, false ends
    // the connection.
    virtual bool pause_on_connection_timeout() = 0;
    virtual void event(const Event& event) = 0;

private:
    InitProcess::Init init_;
    std::unique_ptr<Session> session_;
    std::optional<Config> config_;
    ProvideCreds creds_;
    SessionControl control_;
};

class OpenVPNClientHelper {
public:
    EvalConfig eval_config(const Config& config) const noexcept;

private:
    InitProcess::Init init_;
};

}  // namespace ovpn::ClientAPI
