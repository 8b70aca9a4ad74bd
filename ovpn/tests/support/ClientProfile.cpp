/*
 * Builds an OpenVPN client profile as text from its fields. forServer fills the fields to match an
 * OpenVPNServer's options, using files from the shared TestPki. text() writes the directives
 * first, then each non-empty inline block, then the caller's extra lines.
 */
#include "ovpn/tests/support/ClientProfile.h"

#include "ovpn/tests/support/Base64Lines.h"
#include "ovpn/tests/support/TestPki.h"

namespace ovpn::testing {
namespace {

// Empty contents give no block at all. A newline is added when the contents lack one, so the
// closing tag always starts its own line.
void appendBlock(std::string& text, const char* name, const std::string& contents) {
    if (contents.empty()) return;
    text += "<" + std::string(name) + ">\n" + contents;
    if (contents.back() != '\n') text += "\n";
    text += "</" + std::string(name) + ">\n";
}

}  // namespace

ClientProfile ClientProfile::forServer(const OpenVPNServer& server) {
    const TestPki& pki = TestPki::shared();
    const ServerOptions& options = server.options();
    ClientProfile profile;
    // One remote from the server's address and port, with its transport written as the protocol
    // name "udp" or "tcp".
    profile.remotes.push_back({server.address(), options.port, options.transport == Transport::udp ? "udp" : "tcp"});
    profile.ca = pki.contents(PkiFile::caCert);
    // The client certificate and key are included only when the server asks for them.
    if (options.requireClientCertificate) {
        profile.cert = pki.contents(PkiFile::clientCert);
        profile.key = pki.contents(PkiFile::clientKey);
    }
    // The static key file serves tls-auth and tls-crypt. tls-crypt-v2 uses the client's own key
    // instead.
    switch (options.protection) {
        case ControlProtection::none: break;
        case ControlProtection::tlsAuth: profile.tlsAuth = pki.contents(PkiFile::staticKey); break;
        case ControlProtection::tlsCrypt: profile.tlsCrypt = pki.contents(PkiFile::staticKey); break;
        case ControlProtection::tlsCryptV2: profile.tlsCryptV2 = pki.contents(PkiFile::tlsCryptV2ClientKey); break;
    }
    profile.dataCiphers = options.dataCiphers;
    profile.auth = options.auth;
    // Only the bare directive is added. The username and password are supplied apart from the
    // profile.
    profile.authUserPass = options.credentials.has_value();
    return profile;
}

std::string ClientProfile::text() const {
    std::string text = "client\ndev tun\nnobind\n";
    const auto line = [&](const std::string& content) { text += content + "\n"; };
    for (const auto& remote : remotes) {
        // An empty proto leaves the protocol out, so the remote takes the top-level proto or the
        // default.
        line("remote " + remote.host + " " + std::to_string(remote.port) + (remote.proto.empty() ? "" : " " + remote.proto));
    }
    if (!proto.empty()) line("proto " + proto);
    if (remoteCertTls) line("remote-cert-tls server");
    if (!verifyX509Name.empty()) line("verify-x509-name " + verifyX509Name);
    if (!peerFingerprint.empty()) line("peer-fingerprint " + peerFingerprint);
    if (!tlsVersionMin.empty()) line("tls-version-min " + tlsVersionMin);
    if (!dataCiphers.empty()) line("data-ciphers " + dataCiphers);
    if (!auth.empty()) line("auth " + auth);
    if (authUserPass) line("auth-user-pass");
    if (!staticChallenge.empty()) line("static-challenge \"" + staticChallenge + "\" 1");
    // key-direction 1 is written only when a tls-auth key is present.
    if (!tlsAuth.empty()) line("key-direction 1");
    appendBlock(text, "ca", ca);
    appendBlock(text, "cert", cert);
    appendBlock(text, "key", key);
    // PKCS#12 data is binary, so it goes in as base64 lines.
    if (!pkcs12.empty()) appendBlock(text, "pkcs12", base64Lines(pkcs12));
    appendBlock(text, "tls-auth", tlsAuth);
    appendBlock(text, "tls-crypt", tlsCrypt);
    appendBlock(text, "tls-crypt-v2", tlsCryptV2);
    appendBlock(text, "crl-verify", crlVerify);
    // Extra lines come after every block.
    for (const auto& extra : extraLines) line(extra);
    return text;
}

}  // namespace ovpn::testing
