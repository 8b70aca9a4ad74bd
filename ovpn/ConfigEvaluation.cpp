#include "ovpn/ConfigEvaluation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <variant>

#include "ovpn/PemChecks.h"
#include "ovpn/ProfileParser.h"
#include "ovpn/Pkcs12Bundle.h"
#include "ovpn/StaticKey.h"

namespace ovpn {
namespace {

constexpr std::string_view kDefaultPort = "1194";
constexpr std::string_view kDefaultProtocol = "udp";
constexpr std::array<std::string_view, 9> kProtocols = {"udp", "udp4", "udp6", "tcp", "tcp4", "tcp6",
                                                        "tcp-client", "tcp4-client", "tcp6-client"};

// The port as canonical text, or nothing when it is not a whole number from 1 to 65535.
std::optional<std::string> canonicalPort(std::string_view text) {
    unsigned long value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || status != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
        return std::nullopt;
    }
    return std::to_string(value);
}

// The protocol in lower case, or nothing when it is not one the client speaks.
std::optional<std::string> canonicalProtocol(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (std::find(kProtocols.begin(), kProtocols.end(), lower) == kProtocols.end()) return std::nullopt;
    return lower;
}

// The last `port`/`rport` and `proto` of the profile (scope 0) or of one <connection> block.
struct Scope {
    std::optional<std::string> port;
    std::optional<std::string> protocol;
};

struct Remote {
    std::string host;
    std::optional<std::string> port;
    std::optional<std::string> protocol;
    std::size_t connection = 0;
};

// Everything the option walk learns; turned into the result once the walk has finished.
struct Findings {
    std::vector<Scope> scopes;
    std::optional<Remote> firstRemote;
    bool ca = false;
    bool peerFingerprint = false;
    bool cert = false;
    bool key = false;
    bool pkcs12 = false;
    bool pkcs12Ca = false;
};

std::string failure(const ProfileOption& option, std::string_view what) {
    return "line " + std::to_string(option.line) + ": " + option.name + " " + std::string(what);
}

constexpr std::string_view kTooCostly = "asks for more key-derivation iterations than a profile may";

// What the key derivations of the profile's blocks cost, as far as it shows without decrypting
// anything: a profile that asks for too much in all is refused before any bundle is opened.
std::optional<std::string> weighDerivations(const OptionList& list, OSSL_LIB_CTX* context) {
    KeyDerivationBudget budget;
    for (const ProfileOption& block : list.options) {
        if (!block.inlineBlock) continue;
        std::optional<DerivationFault> fault;
        if (block.name == "key") fault = spendOnPrivateKeys(block.args.front(), budget);
        if (block.name == "pkcs12") {
            // A block that does not decode is reported by the block's own check.
            if (const auto bundle = decodePkcs12(block.args.front(), context)) fault = spendOnVisibleParts(*bundle, budget);
        }
        if (fault == DerivationFault::tooManyIterations) return failure(block, kTooCostly);
    }
    return std::nullopt;
}

// Checks one inline block; returns the reason when it is not acceptable.
std::optional<std::string> readBlock(const ProfileOption& block, OSSL_LIB_CTX* context, KeyDerivationBudget& budget,
                                     Findings& found, ClientAPI::EvalConfig& result) {
    const std::string& content = block.args.front();
    const std::string& name = block.name;
    if (name == "ca" || name == "cert") {
        if (!holdsCertificates(content)) return failure(block, "holds no valid PEM certificate");
        (name == "ca" ? found.ca : found.cert) = true;
    } else if (name == "key") {
        const PrivateKeyForm form = privateKeyForm(content);
        if (form == PrivateKeyForm::invalid) return failure(block, "holds no valid PEM private key");
        // Decrypted only at connect, with the password; paid for here so that the profile's sum
        // holds for what the connection derives too.
        if (spendOnPrivateKeys(content, budget) == DerivationFault::tooManyIterations) return failure(block, kTooCostly);
        found.key = true;
        if (form == PrivateKeyForm::encrypted) result.privateKeyPasswordRequired = true;
    } else if (name == "tls-auth" || name == "tls-crypt") {
        if (!isStaticKey(content)) return failure(block, "holds no OpenVPN static key");
    } else if (name == "pkcs12") {
        const Pkcs12Pointer bundle = decodePkcs12(content, context);
        if (!bundle) return failure(block, "holds no readable base64 PKCS#12 bundle");
        const auto opened = openPkcs12(*bundle, nullptr, context, budget);
        if (const auto* fault = std::get_if<DerivationFault>(&opened)) {
            return failure(block, *fault == DerivationFault::tooManyIterations ? kTooCostly
                                                                               : "holds no readable base64 PKCS#12 bundle");
        }
        const auto& contents = std::get<Pkcs12Contents>(opened);
        found.pkcs12 = true;
        // A bundle that needs a password cannot be opened yet, so it counts as carrying CA
        // certificates: the connection, which has the password, finds out.
        found.pkcs12Ca = found.pkcs12Ca || contents.passwordRequired || !contents.authorities.empty();
        if (contents.passwordRequired) result.privateKeyPasswordRequired = true;
    } else if (name == "auth-user-pass") {
        result.autologin = false;
    } else if (name == "peer-fingerprint") {
        found.peerFingerprint = true;
    }
    return std::nullopt;
}

std::optional<std::string> readDirective(const ProfileOption& option, Findings& found,
                                         ClientAPI::EvalConfig& result) {
    const auto& args = option.args;
    const std::string& name = option.name;
    Scope& scope = found.scopes[option.connection];
    if (name == "remote") {
        // A `remote` without a host names no server.
        if (args.empty()) return std::nullopt;
        Remote remote{args[0], std::nullopt, std::nullopt, option.connection};
        if (args.size() > 1 && !(remote.port = canonicalPort(args[1]))) return failure(option, "has an invalid port");
        if (args.size() > 2 && !(remote.protocol = canonicalProtocol(args[2]))) {
            return failure(option, "has an unknown protocol");
        }
        if (!found.firstRemote) found.firstRemote = std::move(remote);
    } else if (name == "port" || name == "rport") {
        if (args.empty() || !(scope.port = canonicalPort(args[0]))) return failure(option, "has an invalid port");
    } else if (name == "proto") {
        if (args.empty() || !(scope.protocol = canonicalProtocol(args[0]))) {
            return failure(option, "has an unknown protocol");
        }
    } else if (name == "auth-user-pass") {
        result.autologin = false;
    } else if (name == "peer-fingerprint") {
        // Alone, the directive only announces a <peer-fingerprint> block.
        found.peerFingerprint = found.peerFingerprint || !args.empty();
    } else if (name == "static-challenge") {
        if (args.empty() || args[0].empty()) return failure(option, "has no text");
        result.staticChallenge = args[0];
    }
    return std::nullopt;
}

// The remote's own value, else its block's, else the profile's, else the default.
std::string resolve(const std::optional<std::string>& own, const std::optional<std::string>& block,
                    const std::optional<std::string>& profile, std::string_view fallback) {
    if (own) return *own;
    if (block) return *block;
    if (profile) return *profile;
    return std::string(fallback);
}

ClientAPI::EvalConfig failed(std::string message) {
    ClientAPI::EvalConfig result;
    result.error = true;
    result.message = std::move(message);
    return result;
}

}  // namespace

ClientAPI::EvalConfig evaluateProfile(std::string_view content, OSSL_LIB_CTX* context) {
    const ProfileParse parse = parseProfile(content);
    if (!parse.ok()) return failed(parse.error);
    const OptionList& list = parse.list;
    if (auto problem = weighDerivations(list, context)) return failed(std::move(*problem));
    ClientAPI::EvalConfig result;
    result.autologin = true;
    Findings found;
    found.scopes.resize(list.connectionBlocks + 1);
    KeyDerivationBudget budget;
    for (const ProfileOption& option : list.options) {
        auto problem = option.inlineBlock ? readBlock(option, context, budget, found, result)
                                          : readDirective(option, found, result);
        if (problem) return failed(std::move(*problem));
    }
    if (!found.ca && !found.peerFingerprint && !found.pkcs12Ca) {
        return failed("no CA certificate: neither <ca>, peer-fingerprint nor a CA in <pkcs12>");
    }
    result.externalPki = found.cert && !found.key && !found.pkcs12;
    if (found.firstRemote) {
        const Remote& remote = *found.firstRemote;
        const Scope& block = found.scopes[remote.connection];
        const Scope& profile = found.scopes.front();
        result.remoteHost = remote.host;
        result.remotePort = resolve(remote.port, block.port, profile.port, kDefaultPort);
        result.remoteProto = resolve(remote.protocol, block.protocol, profile.protocol, kDefaultProtocol);
    }
    return result;
}

}  // namespace ovpn
