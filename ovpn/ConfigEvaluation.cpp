#include "ovpn/ConfigEvaluation.h"

#include <optional>
#include <string_view>
#include <variant>

#include "ovpn/PemChecks.h"
#include "ovpn/ProfileParser.h"
#include "ovpn/Pkcs12Bundle.h"
#include "ovpn/RemoteList.h"
#include "ovpn/StaticKey.h"

namespace ovpn {
namespace {

// Everything the option walk learns; turned into the result once the walk has finished.
struct Findings {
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
    if (name == "auth-user-pass") {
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
    const RemoteList remotes = readRemotes(list);
    const RemoteProblem* remoteProblem = remotes.problems.empty() ? nullptr : &remotes.problems.front();
    KeyDerivationBudget budget;
    for (const ProfileOption& option : list.options) {
        // The first reason in file order is the one reported, the remotes' among the others.
        if (remoteProblem && remoteProblem->line == option.line) return failed(problemText(*remoteProblem));
        auto problem = option.inlineBlock ? readBlock(option, context, budget, found, result)
                                          : readDirective(option, found, result);
        if (problem) return failed(std::move(*problem));
    }
    if (!found.ca && !found.peerFingerprint && !found.pkcs12Ca) {
        return failed("no CA certificate: neither <ca>, peer-fingerprint nor a CA in <pkcs12>");
    }
    result.externalPki = found.cert && !found.key && !found.pkcs12;
    if (!remotes.remotes.empty()) {
        const Remote& first = remotes.remotes.front();
        result.remoteHost = first.host;
        result.remotePort = std::to_string(first.port);
        result.remoteProto = first.protocol;
    }
    return result;
}

}  // namespace ovpn
