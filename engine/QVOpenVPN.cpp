/*
 * Checks a profile text with the library without starting a session, and turns the result into a
 * six-key evaluation or an EngineError. The library's error flag, its external-PKI flag and any
 * exception each map to a fixed message of the engine's own.
 */
#include "engine/QVOpenVPN.h"

#include <cstdint>
#include <optional>
#include <string>

#include "engine/LibraryText.h"
#include "ovpn/ClientAPI.h"

namespace quorvi {
namespace {

constexpr const char* kProfileNotValidated =
    "OpenVPN could not validate this profile. Check its configuration and certificates.";
constexpr const char* kExternalCertificateNeeded =
    "This profile needs an external certificate. Import a profile containing its certificate and key.";
constexpr const char* kProfileInvalid = "The OpenVPN profile is invalid.";

// Writes the error only when the caller gave a place for it; the result is empty either way.
std::optional<ProfileEvaluation> fail(const char* message, EngineError* error) {
    if (error != nullptr) *error = makeEngineError(message);
    return std::nullopt;
}

}  // namespace

std::optional<ProfileEvaluation> QVOpenVPN::evaluate(std::string_view profileText, EngineError* error) {
    try {
        // The helper holds the library's process-wide initialisation until it goes, with the
        // configuration and the result, at the end of this block.
        const ovpn::ClientAPI::OpenVPNClientHelper helper;
        ovpn::ClientAPI::Config config;
        config.content = std::string(profileText);
        config.guiVersion = kGuiVersion;
        config.compressionMode = kCompressionMode;
        const ovpn::ClientAPI::EvalConfig result = helper.eval_config(config);
        // The library's own message is never passed on.
        if (result.error) return fail(kProfileNotValidated, error);
        // Checked only after the library accepted the profile, so a broken profile gets the
        // validation message.
        if (result.externalPki) return fail(kExternalCertificateNeeded, error);
        // Texts that are not UTF-8 become empty; requiresCredentials is the inverse of autologin.
        return ProfileEvaluation{
            {"host", utf8OrEmpty(result.remoteHost)},
            {"port", utf8OrEmpty(result.remotePort)},
            {"protocol", utf8OrEmpty(result.remoteProto)},
            {"requiresCredentials", !result.autologin},
            {"requiresKeyPassword", result.privateKeyPasswordRequired},
            {"challenge", utf8OrEmpty(result.staticChallenge)},
        };
    } catch (...) {
        // Any exception thrown in the block ends here with the generic invalid-profile message.
        return fail(kProfileInvalid, error);
    }
}

}  // namespace quorvi
