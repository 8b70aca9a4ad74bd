/*
 * Turns ServerOptions into an openvpn config file, plus a password-check script and its expected
 * values, in the server's temporary directory, then runs openvpn in the server namespace through
 * `ip netns exec` and waits for the ready line in its log. start needs the shared PKI made first,
 * since the config names its files, then writes the files, then starts the process. restart
 * repeats the same steps from the unchanged options, rewriting the files. The credential lines in
 * configText name the script that writeFiles writes beside the config.
 */
#include "ovpn/tests/support/OpenVPNServer.h"

#include "ovpn/tests/support/TestPki.h"

namespace ovpn::testing {
namespace {

// start waits for this line in server.log.
constexpr const char* kReady = "Initialization Sequence Completed";
constexpr const char* kConfigName = "server.conf";
constexpr const char* kLogName = "server.log";
constexpr const char* kCheckScriptName = "check-password.sh";
constexpr const char* kAcceptedName = "accepted";

PkiFile certificateFile(ServerCertificate certificate) {
    switch (certificate) {
        case ServerCertificate::normal: return PkiFile::serverCert;
        case ServerCertificate::noServerAuth: return PkiFile::serverCertNoServerAuth;
        case ServerCertificate::revoked: return PkiFile::serverCertRevoked;
        case ServerCertificate::otherCa: return PkiFile::serverCertOtherCa;
    }
    return PkiFile::serverCert;
}

// udp v4 gives "udp", udp v6 "udp6", tcp v4 "tcp-server", tcp v6 "tcp6-server"; TCP needs the
// server form so that openvpn listens.
std::string protoName(const ServerOptions& options) {
    const std::string name = options.transport == Transport::udp ? "udp" : "tcp";
    const std::string six = options.family == IpFamily::v6 ? "6" : "";
    return options.transport == Transport::udp ? name + six : name + six + "-server";
}

// `auth-user-pass-verify ... via-file` hands the script a file holding the user name and the
// password, one a line; exit 0 accepts. The expected values are read from a file beside it, so
// that no value is ever quoted into shell text.
std::string checkScript(const std::filesystem::path& accepted, bool challenge) {
    // The accepted file's path is single-quoted into the script; its lines (user, password,
    // challenge response) are read with sed at check time.
    const std::string expected = "'" + accepted.string() + "'";
    std::string script =
        "#!/bin/sh\n"
        "user=$(sed -n 1p \"$1\")\n"
        "pass=$(sed -n 2p \"$1\")\n"
        "[ \"$user\" = \"$(sed -n 1p " + expected + ")\" ] || exit 1\n";
    if (challenge) {
        // Splits "SCRV1:<b64 password>:<b64 response>" at the first colon after the prefix; base64
        // has no colons. Example: "SCRV1:cGFzcw==:MTIz" gives password "pass" and response "123".
        script +=
            "case \"$pass\" in SCRV1:*:*) ;; *) exit 1 ;; esac\n"
            "rest=${pass#SCRV1:}\n"
            "response=$(printf %s \"${rest#*:}\" | base64 -d) || exit 1\n"
            "pass=$(printf %s \"${rest%%:*}\" | base64 -d) || exit 1\n"
            "[ \"$response\" = \"$(sed -n 3p " + expected + ")\" ] || exit 1\n";
    }
    // The last test's status is the script's exit status, 0 accepting.
    return script + "[ \"$pass\" = \"$(sed -n 2p " + expected + ")\" ]\n";
}

}  // namespace

OpenVPNServer::OpenVPNServer(const TestNetwork& network, ServerOptions options)
    : network_(network), options_(std::move(options)), dir_("server") {}

std::string OpenVPNServer::configText() const {
    const TestPki& pki = TestPki::shared();
    const auto file = [&](PkiFile which) { return pki.path(which).string(); };
    std::string text;
    const auto line = [&](const std::string& content) { text += content + "\n"; };
    line("dev tun");
    // Kernel offload would put the data channel outside what the log and options show.
    line("disable-dco");
    line("proto " + protoName(options_));
    // Always bound to its own address: the spare address of the namespace must stay silent.
    line("local " + address());
    line("port " + std::to_string(options_.port));
    line(std::string("topology ") + (options_.topology == Topology::subnet ? "subnet" : "net30"));
    line("server 10.8.0.0 255.255.255.0");
    line("server-ipv6 fd00:8::/64");
    line("ca " + file(PkiFile::caCert));
    line("cert " + file(certificateFile(options_.certificate)));
    line("key " + file(PkiFile::serverKey));
    // No Diffie-Hellman parameter file: only elliptic-curve key exchange.
    line("dh none");
    switch (options_.protection) {
        case ControlProtection::none: break;
        // Direction 0 on the server; the client's profile uses key-direction 1.
        case ControlProtection::tlsAuth: line("tls-auth " + file(PkiFile::staticKey) + " 0"); break;
        case ControlProtection::tlsCrypt: line("tls-crypt " + file(PkiFile::staticKey)); break;
        // The server key; each client brings its own tls-crypt-v2 client key.
        case ControlProtection::tlsCryptV2: line("tls-crypt-v2 " + file(PkiFile::tlsCryptV2ServerKey)); break;
    }
    if (!options_.dataCiphers.empty()) line("data-ciphers " + options_.dataCiphers);
    if (!options_.dataCiphersFallback.empty()) line("data-ciphers-fallback " + options_.dataCiphersFallback);
    if (!options_.auth.empty()) line("auth " + options_.auth);
    if (options_.tlsVersion == TlsVersionLimit::max12) line("tls-version-max 1.2");
    if (options_.tlsVersion == TlsVersionLimit::min13) line("tls-version-min 1.3");
    for (const auto& push : options_.push) line("push \"" + push + "\"");
    if (options_.credentials) {
        // Level 2 lets openvpn run the external check script; tmp-dir puts the via-file credential
        // files in the server's own directory.
        line("script-security 2");
        line("auth-user-pass-verify " + (dir_.path() / kCheckScriptName).string() + " via-file");
        line("tmp-dir " + dir_.path().string());
    }
    if (!options_.requireClientCertificate) line("verify-client-cert none");
    if (options_.authGenToken) {
        // Lifetime 3600 gives "auth-gen-token 3600"; none gives the bare option.
        line("auth-gen-token" + (options_.authTokenLifetime ? " " + std::to_string(*options_.authTokenLifetime) : ""));
    }
    if (options_.renegSec) line("reneg-sec " + std::to_string(*options_.renegSec));
    if (options_.keepalive) {
        line("keepalive " + std::to_string(options_.keepalive->first) + " " + std::to_string(options_.keepalive->second));
    }
    if (options_.ping) line("ping " + std::to_string(*options_.ping));
    if (options_.pingRestart) line("ping-restart " + std::to_string(*options_.pingRestart));
    if (options_.explicitExitNotify) line("explicit-exit-notify 1");
    for (const auto& extra : options_.extraConfig) line(extra);
    line("verb 3");
    return text;
}

::testing::AssertionResult OpenVPNServer::writeFiles() const {
    // An empty path means the temporary directory could not be made.
    if (dir_.path().empty()) return ::testing::AssertionFailure() << "no temporary directory for the server";
    if (options_.credentials) {
        const AcceptedCredentials& accepted = *options_.credentials;
        const auto acceptedFile = dir_.path() / kAcceptedName;
        // Always three lines; without a challenge the third is empty and the script never reads
        // it.
        if (auto done = writeFile(acceptedFile, accepted.username + "\n" + accepted.password + "\n" +
                                                    accepted.challengeResponse.value_or("") + "\n");
            !done) {
            return done;
        }
        using std::filesystem::perms;
        // owner_all makes the script executable, which openvpn needs to run it.
        if (auto done = writeFile(dir_.path() / kCheckScriptName,
                                  checkScript(acceptedFile, accepted.challengeResponse.has_value()),
                                  perms::owner_all);
            !done) {
            return done;
        }
    }
    return writeFile(dir_.path() / kConfigName, configText());
}

::testing::AssertionResult OpenVPNServer::start(std::chrono::milliseconds timeout) {
    if (auto made = TestPki::shared().made(); !made) return made;
    if (auto written = writeFiles(); !written) return written;
    if (auto started = process_.start({"ip", "netns", "exec", network_.serverNamespace(), "openvpn", "--config",
                                       (dir_.path() / kConfigName).string()},
                                      dir_.path() / kLogName);
        !started) {
        return started;
    }
    if (auto ready = process_.waitForLog(kReady, timeout); !ready) {
        // Stopped so no half-started server outlives a failed start.
        process_.stop();
        return ::testing::AssertionFailure() << "the OpenVPN server did not start: " << ready.message();
    }
    return ::testing::AssertionSuccess();
}

void OpenVPNServer::stop() { process_.stop(); }

::testing::AssertionResult OpenVPNServer::restart() {
    stop();
    // Uses start's default 20 s timeout, and rewrites the files first.
    return start();
}

std::string OpenVPNServer::log() const { return readFile(dir_.path() / kLogName); }

}  // namespace ovpn::testing
