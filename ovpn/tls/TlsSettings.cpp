/*
 * Turns a profile's option list into TlsSettings in one pass. readOption hands each directive to a
 * reader that fills the settings or returns a TlsFailure, and the first failure stops the pass.
 * Directives this layer does not know are ignored, single-valued ones overwrite an earlier
 * occurrence, and peer-fingerprint adds to a list. Defaults are set before the pass, and a check
 * after it rejects a certificate without a key.
 */
#include "ovpn/tls/TlsSettings.h"

#include <algorithm>
#include <string_view>

#include <openssl/ssl.h>

namespace ovpn::tls {
namespace {

TlsFailure unsupported(const ProfileOption& option, std::string_view what) {
    return {TlsFailureKind::unsupportedFeature,
            "line " + std::to_string(option.line) + ": " + option.name + " " + std::string(what)};
}

std::optional<int> tlsVersion(std::string_view text) {
    if (text == "1.0") return TLS1_VERSION;
    if (text == "1.1") return TLS1_1_VERSION;
    if (text == "1.2") return TLS1_2_VERSION;
    if (text == "1.3") return TLS1_3_VERSION;
    return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    // Example: " \tAES:RC4 \r\n" becomes "AES:RC4"; text of blanks only gives an empty view.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Calls `each` with every non-empty piece of `text` between `separator`s, trimmed.
template <typename Each>
void forEachPiece(std::string_view text, char separator, Each each) {
    while (!text.empty()) {
        // Example with ':' as the separator: "a:: b :" calls each with "a" and "b"; the empty and
        // blank pieces are skipped.
        const auto end = text.find(separator);
        const auto piece = trimmed(text.substr(0, end));
        if (!piece.empty()) each(piece);
        if (end == std::string_view::npos) break;
        // end + 1 skips the separator; after the last piece, npos has already ended the loop.
        text.remove_prefix(end + 1);
    }
}

// Profiles name TLS 1.2 suites the way `openvpn --show-tls` lists them, "TLS-ECDHE-RSA-WITH-
// AES-256-GCM-SHA384", which is the IANA name with dashes; OpenSSL wants its own names. Anything
// else (OpenSSL names, "!aNULL", "@SECLEVEL=1") passes through unchanged.
std::string openSslCipherList(std::string_view profileList) {
    std::string result;
    forEachPiece(profileList, ':', [&](std::string_view piece) {
        std::string name(piece);
        if (name.starts_with("TLS-")) {
            std::string iana = name;
            // Dashes become underscores to form the IANA name that OPENSSL_cipher_name looks up,
            // e.g. TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384.
            std::replace(iana.begin(), iana.end(), '-', '_');
            const std::string_view openssl = OPENSSL_cipher_name(iana.c_str());
            // An unknown name keeps its dashed form, so OpenSSL judges it when the list is
            // applied.
            if (openssl != "(NONE)") name = openssl;
        }
        if (!result.empty()) result += ':';
        result += name;
    });
    return result;
}

std::optional<TlsFailure> readFingerprints(const ProfileOption& option, ServerChecks& checks) {
    std::vector<std::string_view> pieces;
    if (option.inlineBlock) {
        // An inline block holds one fingerprint per line; on the directive line they are separated
        // by ';', possibly spread over several arguments.
        forEachPiece(option.args.front(), '\n', [&](std::string_view line) { pieces.push_back(line); });
    } else {
        for (const auto& arg : option.args) {
            forEachPiece(arg, ';', [&](std::string_view piece) { pieces.push_back(piece); });
        }
    }
    if (pieces.empty()) return unsupported(option, "has no fingerprint");
    for (const auto piece : pieces) {
        const auto fingerprint = parseFingerprint(piece);
        // One malformed entry fails the whole profile.
        if (!fingerprint) return unsupported(option, "holds something other than a SHA-256 fingerprint");
        checks.fingerprints.push_back(*fingerprint);
    }
    return std::nullopt;
}

std::optional<TlsFailure> readX509Name(const ProfileOption& option, ServerChecks& checks) {
    const auto& args = option.args;
    if (args.empty() || args.size() > 2) return unsupported(option, "needs a name and an optional kind");
    // Without a kind, the value is compared with the whole subject.
    X509NameRule rule{.kind = X509NameRule::Kind::subject, .value = args[0]};
    if (args.size() == 2) {
        if (args[1] == "name") {
            rule.kind = X509NameRule::Kind::name;
        } else if (args[1] == "name-prefix") {
            rule.kind = X509NameRule::Kind::namePrefix;
        } else if (args[1] != "subject") {
            return unsupported(option, "has an unknown kind");
        }
    }
    checks.x509Name = std::move(rule);
    return std::nullopt;
}

// Security levels after OpenVPN's own approximation of its profiles with OpenSSL: "legacy" (its
// default) allows SHA-1 and 1024-bit RSA (level 1), "preferred" needs 112-bit strength such as
// RSA 2048 (level 2), "suiteb" needs 128-bit strength (level 3) and the Suite B cipher list, and
// "insecure" lifts every limit (level 0) for old embedded servers.
std::optional<TlsFailure> readCertProfile(const ProfileOption& option, TlsSettings& settings) {
    const std::string profile = option.args.empty() ? std::string() : option.args[0];
    // Set before the profile name is validated; an unknown name fails the whole read anyway.
    settings.suiteB = profile == "suiteb";
    if (profile == "insecure") {
        settings.securityLevel = 0;
    } else if (profile == "legacy") {
        settings.securityLevel = 1;
    } else if (profile == "preferred") {
        settings.securityLevel = 2;
    } else if (profile == "suiteb") {
        settings.securityLevel = 3;
    } else {
        return unsupported(option, "names an unknown profile");
    }
    return std::nullopt;
}

std::optional<TlsFailure> readVersion(const ProfileOption& option, TlsSettings& settings) {
    const auto& args = option.args;
    // or-highest is accepted only as a second argument; any other second argument, or a third,
    // fails.
    const bool orHighest = args.size() == 2 && args[1] == "or-highest";
    if (args.empty() || (args.size() == 2 && !orHighest) || args.size() > 2) {
        return unsupported(option, "needs a version and for the minimum an optional or-highest");
    }
    auto version = tlsVersion(args[0]);
    // An unknown version with or-highest is read as TLS 1.3: "tls-version-min 1.4 or-highest" sets
    // the minimum to 1.3.
    if (!version && orHighest) version = TLS1_3_VERSION;
    if (!version) return unsupported(option, "names an unknown TLS version");
    if (option.name == "tls-version-min") {
        settings.minVersion = *version;
    } else {
        // For the maximum, or-highest is rejected only after the version itself has been checked.
        if (orHighest) return unsupported(option, "takes no or-highest");
        settings.maxVersion = *version;
    }
    return std::nullopt;
}

// Directives naming files (`ca /etc/...`) are not read: profiles carry their material inline.
std::optional<TlsFailure> readInlineOnly(const ProfileOption& option, std::optional<std::string>& slot) {
    if (!option.inlineBlock) return unsupported(option, "names a file; only an inline block is read");
    // For an inline block, the first argument holds its text.
    slot = option.args.front();
    return std::nullopt;
}

std::optional<TlsFailure> readOption(const ProfileOption& option, TlsSettings& settings) {
    const std::string& name = option.name;
    const auto& args = option.args;
    if (name == "ca") return readInlineOnly(option, settings.ca);
    if (name == "cert") return readInlineOnly(option, settings.cert);
    if (name == "key") return readInlineOnly(option, settings.key);
    if (name == "pkcs12") return readInlineOnly(option, settings.pkcs12);
    if (name == "crl-verify") return readInlineOnly(option, settings.crl);
    if (name == "pkcs11-id" || name == "management-external-key") {
        return unsupported(option, "asks for an external key store");
    }
    if (name == "remote-cert-tls") {
        // Only the server form is read; "client" or a bare directive fails.
        if (args.size() != 1 || args[0] != "server") return unsupported(option, "is only known as \"server\"");
        settings.checks.requireServerUsage = true;
    } else if (name == "verify-x509-name") {
        return readX509Name(option, settings.checks);
    } else if (name == "peer-fingerprint") {
        // A bare directive only announces the inline block.
        if (option.inlineBlock || !args.empty()) return readFingerprints(option, settings.checks);
    } else if (name == "tls-version-min" || name == "tls-version-max") {
        return readVersion(option, settings);
    } else if (name == "tls-cipher" && !args.empty()) {
        settings.cipherList = openSslCipherList(args[0]);
    } else if (name == "tls-ciphersuites" && !args.empty()) {
        settings.cipherSuites = args[0];
    } else if (name == "tls-cert-profile") {
        return readCertProfile(option, settings);
    }
    return std::nullopt;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Sha256Fingerprint> parseFingerprint(std::string_view text) {
    Sha256Fingerprint fingerprint{};
    // Every byte is two digits, every byte but the last followed by a colon.
    if (text.size() != fingerprint.size() * 3 - 1) return std::nullopt;
    for (std::size_t i = 0; i < fingerprint.size(); ++i) {
        const int high = hexDigit(text[i * 3]);
        const int low = hexDigit(text[i * 3 + 1]);
        // The colon test is skipped after the last byte, where the text ends.
        if (high < 0 || low < 0 || (i + 1 < fingerprint.size() && text[i * 3 + 2] != ':')) return std::nullopt;
        // Example: "a7" gives 10 × 16 + 7 = 167.
        fingerprint[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return fingerprint;
}

std::variant<TlsSettings, TlsFailure> readTlsSettings(const OptionList& options) {
    // OpenVPN 2.6 defaults: TLS 1.2 at least, the "legacy" certificate profile.
    TlsSettings settings;
    settings.minVersion = TLS1_2_VERSION;
    // Level 1 is the "legacy" profile, in force until a tls-cert-profile says otherwise.
    settings.securityLevel = 1;
    for (const ProfileOption& option : options.options) {
        if (auto failure = readOption(option, settings)) return std::move(*failure);
    }
    // A pkcs12 can stand in for the key, so only a certificate with neither is rejected.
    if (settings.cert && !settings.key && !settings.pkcs12) {
        return TlsFailure{TlsFailureKind::unsupportedFeature,
                          "the profile's certificate has no <key>: external key stores are not supported"};
    }
    return settings;
}

}  // namespace ovpn::tls
