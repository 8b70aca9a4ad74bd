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

// Checks one inline block; returns the reason when it is not acceptable.
std::optional<std::string> readBlock(const ProfileOption& block, const InitProcess::Init& init, Findings& found,
                                     ClientAPI::EvalConfig& result) {
    const std::string& content = block.args.front();
    const std::string& name = block.name;
    if (name == "ca" || name == "cert") {
        if (!holdsCertificates(content)) return failure(block, "holds no valid PEM certificate");
        (name == "ca" ? found.ca : found.cert) = true;
    } else if (name == "key") {
        const PrivateKeyForm form = privateKeyForm(content);
        if (form == PrivateKeyForm::invalid) return failure(block, "holds no valid PEM private key");
        found.key = true;
        if (form == PrivateKeyForm::encrypted) result.privateKeyPasswordRequired = true;
    } else if (name == "tls-auth" || name == "tls-crypt") {
        if (!isStaticKey(content)) return failure(block, "holds no OpenVPN static key");
    } else if (name == "pkcs12") {
        const auto inspected = inspectPkcs12(content, init.cryptoContext());
        if (const auto* fault = std::get_if<Pkcs12Fault>(&inspected)) {
            return failure(block, *fault == Pkcs12Fault::tooManyIterations
                                      ? "asks for more key-derivation iterations than a bundle may"
                                      : "holds no readable base64 PKCS#12 bundle");
        }
        const auto* facts = std::get_if<Pkcs12Facts>(&inspected);
        found.pkcs12 = true;
        found.pkcs12Ca = found.pkcs12Ca || facts->carriesCaCertificates;
        if (facts->passwordRequired) result.privateKeyPasswordRequired = true;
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

ClientAPI::EvalConfig evaluateProfile(std::string_view content, const InitProcess::Init& init) {
    const ProfileParse parse = parseProfile(content);
    if (!parse.ok()) return failed(parse.error);
    const OptionList& list = parse.list;
    ClientAPI::EvalConfig result;
    result.autologin = true;
    Findings found;
    found.scopes.resize(list.connectionBlocks + 1);
    for (const ProfileOption& option : list.options) {
        auto problem =
            option.inlineBlock ? readBlock(option, init, found, result) : readDirective(option, found, result);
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
