// The `.ovpn` text our client connects with. Fields hold what goes into the profile (inline
// blocks hold the files' contents); `forServer` fills them to match a running OpenVPNServer, and
// a test then changes what it is about.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovpn/tests/support/OpenVPNServer.h"

namespace ovpn::testing {

struct ProfileRemote {
    std::string host;
    std::uint16_t port = 1194;
    std::string proto;  // "udp", "tcp", ...; empty: none on the line
};

struct ClientProfile {
    std::vector<ProfileRemote> remotes;  // in order; dead ones may come first
    std::string proto;                   // a `proto` line when set
    std::string ca;                      // <ca>
    std::string cert;                    // <cert>
    std::string key;                     // <key>
    std::string pkcs12;                  // the PKCS#12 file's bytes, inlined as base64 <pkcs12>
    std::string tlsAuth;                 // <tls-auth> with `key-direction 1`
    std::string tlsCrypt;                // <tls-crypt>
    std::string tlsCryptV2;              // <tls-crypt-v2>, the client key
    bool authUserPass = false;
    std::string staticChallenge;  // the challenge text of `static-challenge "<text>" 1`
    bool remoteCertTls = true;    // `remote-cert-tls server`
    std::string verifyX509Name;   // the arguments of `verify-x509-name`
    std::string crlVerify;        // <crl-verify>
    std::string peerFingerprint;  // "AB:CD:.." of `peer-fingerprint`
    std::string tlsVersionMin;
    std::string dataCiphers;
    std::string auth;
    std::vector<std::string> extraLines;

    // A profile that connects to `server`: its address, port and transport, the CA, the client
    // certificate and key (unless it checks passwords only), its control-channel key, `auth`
    // and data ciphers, and `auth-user-pass` when it checks passwords.
    static ClientProfile forServer(const OpenVPNServer& server);

    std::string text() const;
};

}  // namespace ovpn::testing
