// What the TLS client takes from a profile's option list, checked for shape but not yet given to
// OpenSSL. Stateless; callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ovpn/ProfileParser.h"
#include "ovpn/tls/TlsFailure.h"

namespace ovpn::tls {

using Sha256Fingerprint = std::array<std::uint8_t, 32>;

// verify-x509-name: "subject" compares the whole subject, "name" the CN, "name-prefix" a CN prefix.
struct X509NameRule {
    enum class Kind { subject, name, namePrefix };
    Kind kind = Kind::subject;
    std::string value;
};

// The checks of the server's own certificate beyond its chain.
struct ServerChecks {
    bool requireServerUsage = false;  // remote-cert-tls server
    std::optional<X509NameRule> x509Name;
    std::vector<Sha256Fingerprint> fingerprints;  // peer-fingerprint: the leaf must match one
};

struct TlsSettings {
    // Inline blocks, PEM text or (pkcs12) base64.
    std::optional<std::string> ca, cert, key, pkcs12, crl;
    ServerChecks checks;
    int minVersion = 0;  // OpenSSL's TLS1_x_VERSION numbers
    int maxVersion = 0;  // 0: the highest OpenSSL knows
    int securityLevel = 0;
    bool suiteB = false;
    std::optional<std::string> cipherList;    // tls-cipher, already in OpenSSL's names
    std::optional<std::string> cipherSuites;  // tls-ciphersuites
};

// Later directives replace earlier ones, as in a profile read top to bottom.
std::variant<TlsSettings, TlsFailure> readTlsSettings(const OptionList& options);

// "AB:CD:..." (either letter case), exactly 32 bytes; nothing otherwise.
std::optional<Sha256Fingerprint> parseFingerprint(std::string_view text);

}  // namespace ovpn::tls
