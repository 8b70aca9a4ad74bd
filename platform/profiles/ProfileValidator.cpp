/*
 * Checks an .ovpn text and turns it into a profile record. checkBytes refuses input that is
 * oversize, not UTF-8 or contains NUL, drops a leading byte-order mark, turns CR LF into LF, and
 * walks the lines against fixed allow-lists of directives and inline sections. When no
 * remote-cert-tls line was seen, it appends kRemoteCertificateSuffix. evaluate then hands that
 * text to the engine, fingerprints it with SHA-256, and fills a VPNProfile from the engine's
 * answers, with defaults for keys that are missing. checkText and checkKeptText differ only in the
 * size bound they pass.
 */
#include "platform/profiles/ProfileValidator.h"

#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/QVOpenVPN.h"
#include "ovpn/ProfileLines.h"
#include "platform/profiles/UnicodeText.h"
#include "platform/records/AppFailure.h"
#include "platform/records/Clock.h"
#include "system/Sha256.h"
#include "system/Utf8.h"
#include "system/Uuid.h"

namespace quorvi {
namespace {

constexpr const char* kNotUTF8OrTooLarge = "Choose a UTF-8 .ovpn file smaller than 1 MB.";
constexpr const char* kUnsupportedSection = "This profile contains an unsupported inline section.";
constexpr const char* kUnsupportedDirectivePrefix = "Unsupported or unsafe profile directive: ";
constexpr const char* kUnsupportedOptionalDirective = "This profile contains an unsupported optional directive.";
constexpr const char* kSeparateFilePrefix = "The profile references a separate ";
constexpr const char* kSeparateFileSuffix = " file. Export a profile with embedded certificates and keys.";
constexpr const char* kCredentialFile = "Remove the credential file path; the app will request credentials securely.";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr const char* kTunOnly = "Only routed TUN profiles are supported. TAP profiles cannot use this VPN extension.";
constexpr const char* kServerCertificate = "The profile must verify the remote certificate as a server.";
constexpr const char* kUnclosedSection = "The profile has an unclosed certificate or key section.";
constexpr const char* kNoServer = "This profile does not contain a VPN server.";

// The scope label of the profile: the first when any redirect-gateway line was seen, the second
// otherwise.
constexpr const char* kDefaultRouteScope = "Default route requested";
constexpr const char* kServerRoutesScope = "Server-defined routes";

using NameSet = std::unordered_set<std::string_view>;

// Built once, on first use, by the language's thread-safe static initialisation.
const NameSet& allowedDirectives() {
    // A directive that is not in this list is refused, and the message names it; a leading "--" is
    // dropped before the lookup.
    static const NameSet names{
        "client", "dev", "dev-type", "proto", "remote", "remote-random", "remote-random-hostname",
        "resolv-retry", "nobind", "persist-key", "persist-tun", "auth", "cipher", "data-ciphers",
        "data-ciphers-fallback", "tls-client", "tls-version-min", "tls-version-max", "tls-cipher",
        "tls-ciphersuites", "remote-cert-tls", "remote-cert-ku", "remote-cert-eku", "verify-x509-name",
        "peer-fingerprint", "key-direction", "tls-timeout", "reneg-sec", "reneg-bytes", "reneg-pkts",
        "hand-window", "tran-window", "keepalive", "ping", "ping-restart", "ping-exit", "connect-retry",
        "connect-retry-max", "connect-timeout", "server-poll-timeout", "verb", "mute", "mute-replay-warnings",
        "auth-nocache", "auth-user-pass", "static-challenge", "auth-retry", "explicit-exit-notify", "route",
        "route-ipv6", "route-gateway", "route-metric", "route-delay", "route-nopull", "redirect-gateway",
        "redirect-private", "pull", "pull-filter", "dhcp-option", "dns", "ifconfig", "ifconfig-ipv6",
        "ifconfig-noexec", "route-noexec", "topology", "tun-mtu", "tun-mtu-extra", "mssfix", "sndbuf", "rcvbuf",
        "tcp-nodelay", "socket-flags", "float", "fast-io", "setenv", "ignore-unknown-option", "comp-lzo",
        "compress", "allow-compression", "ca", "cert", "key", "pkcs12", "tls-auth", "tls-crypt", "tls-crypt-v2",
        "crl-verify", "port", "lport", "rport", "push-peer-info", "block-ipv6",
    };
    return names;
}

const NameSet& inlineSections() {
    // Names accepted for inline section tags; a section with any other name refuses the whole
    // profile.
    static const NameSet names{
        "ca", "cert", "key", "tls-auth", "tls-crypt", "tls-crypt-v2", "pkcs12", "crl-verify", "auth-user-pass",
        "peer-fingerprint",
    };
    return names;
}

const NameSet& fileDirectives() {
    // These directives may only point inside the profile: when they have an argument, it must be
    // "[inline]".
    static const NameSet names{"ca", "cert", "key", "tls-auth", "tls-crypt", "tls-crypt-v2", "pkcs12", "crl-verify"};
    return names;
}

// Drops the CR of each CR LF pair and keeps the LF. For "a\r\nb" the pair is found at 1, so "a" is
// copied and start moves to the LF at 2; the tail "\nb" then gives "a\nb".
std::string replacingCRLF(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    // Copies the runs between CR LF pairs whole; a lone CR is part of a run.
    std::size_t start = 0;
    for (std::size_t pair = bytes.find("\r\n"); pair != std::string_view::npos; pair = bytes.find("\r\n", start)) {
        text.append(bytes.substr(start, pair - start));
        start = pair + 1;
    }
    text.append(bytes.substr(start));
    return text;
}

// What the walk reports besides success: whether the server-certificate check was given and
// whether a default route was asked for.
struct LineFindings {
    bool remoteCertificateSeen = false;
    bool defaultRouteRequested = false;
};

// The checks of one directive line; the first one that fails stops the walk.
Result<void> checkDirective(const std::vector<std::string_view>& tokens, LineFindings& findings) {
    std::string_view directive = tokens[0];
    // "--dev tun" is checked exactly as "dev tun".
    if (directive.starts_with("--")) directive.remove_prefix(2);
    const std::size_t count = tokens.size();

    if (!allowedDirectives().contains(directive)) {
        return AppFailure(kUnsupportedDirectivePrefix + std::string(directive) + ".");
    }
    // Among the opt forms only "setenv opt block-outside-dns" passes, with "opt" matched in any
    // case. "setenv opt" alone is refused, while a setenv without opt is not checked further.
    if (directive == "setenv" && count >= 2 && lowerCased(tokens[1]) == "opt") {
        if (count < 3 || tokens[2] != "block-outside-dns") return AppFailure(kUnsupportedOptionalDirective);
    }
    // "ca ca.crt" is refused with the separate-file message, while "ca [inline]" and a bare "ca"
    // pass this check.
    if (fileDirectives().contains(directive) && count >= 2 && tokens[1] != "[inline]") {
        return AppFailure(kSeparateFilePrefix + std::string(directive) + kSeparateFileSuffix);
    }
    // A credential file path is refused; a bare auth-user-pass, or one marked inline, passes.
    if (directive == "auth-user-pass" && count >= 2 && tokens[1] != "[inline]") return AppFailure(kCredentialFile);
    // "dev-type" names the device kind when "dev" names only the device; both must be TUN.
    if ((directive == "dev" || directive == "dev-type") && count >= 2 && !tokens[1].starts_with("tun")) {
        return AppFailure(kTunOnly);
    }
    if (directive == "remote-cert-tls") {
        // It needs exactly one argument, "server": "remote-cert-tls client" or any extra tokens
        // are refused.
        if (count != 2 || tokens[1] != "server") return AppFailure(kServerCertificate);
        findings.remoteCertificateSeen = true;
    }
    // Any redirect-gateway line counts, whatever its flags.
    if (directive == "redirect-gateway") findings.defaultRouteRequested = true;
    return {};
}

// Walks the lines by the same rules as the library's parser (ovpn/ProfileLines.h), so nothing
// the walk skips as section content is ever read as a directive there.
Result<LineFindings> checkLines(std::string_view text) {
    LineFindings findings;
    std::optional<std::string_view> openSection;
    for (const std::string_view line : ovpn::splitProfileLines(text)) {
        const std::string_view trimmed = ovpn::trimProfileLine(line);
        if (trimmed.empty() || ovpn::isCommentLine(trimmed)) continue;
        // Inside a section every line is skipped until the tag that closes it, so certificate and
        // key lines are never read as directives.
        if (openSection) {
            if (ovpn::closesSection(trimmed, *openSection)) openSection.reset();
            continue;
        }
        // Only the connection tag lines themselves are skipped; the directives between them are
        // still checked one by one.
        if (ovpn::isConnectionTag(trimmed)) continue;
        if (ovpn::isSectionTag(trimmed)) {
            const std::string_view name = ovpn::sectionTagName(trimmed);
            // An unlisted section name refuses the profile, even though its content would only
            // have been skipped.
            if (!inlineSections().contains(name)) return AppFailure(kUnsupportedSection);
            openSection = name;
            continue;
        }
        const std::vector<std::string_view> tokens = whiteSpaceTokens(trimmed);
        if (tokens.empty()) continue;
        if (auto checked = checkDirective(tokens, findings); !checked) return checked.failure();
    }
    if (openSection) return AppFailure(kUnclosedSection);
    return findings;
}

// A key that is missing or of another type takes its default.
std::string textOr(const ProfileEvaluation& evaluation, const char* key, const char* fallback) {
    // For example, a port the engine gives as a number rather than a string falls back to the
    // default.
    const auto value = evaluation.find(key);
    return value != evaluation.end() && value->is_string() ? value->get<std::string>() : fallback;
}

bool flagOr(const ProfileEvaluation& evaluation, const char* key, bool fallback) {
    const auto value = evaluation.find(key);
    return value != evaluation.end() && value->is_boolean() ? value->get<bool>() : fallback;
}

}  // namespace

Result<ValidatedProfile> ProfileValidator::validate(std::string_view bytes, std::string_view proposedName) {
    auto checked = checkText(bytes);
    if (!checked) return checked.failure();
    return evaluate(std::move(*checked), proposedName);
}

Result<CheckedProfile> ProfileValidator::checkText(std::string_view bytes) { return checkBytes(bytes, kMaximumBytes); }

Result<CheckedProfile> ProfileValidator::checkKeptText(std::string_view text) {
    return checkBytes(text, kMaximumTextBytes);
}

Result<CheckedProfile> ProfileValidator::checkBytes(std::string_view bytes, std::size_t maximumBytes) {
    // The bound applies to the bytes as given, before the byte-order mark is dropped; oversize,
    // invalid UTF-8 and an embedded NUL all get one message.
    if (bytes.size() > maximumBytes || !isValidUTF8(bytes) || bytes.find('\0') != std::string_view::npos) {
        return AppFailure(kNotUTF8OrTooLarge);
    }
    // Editors on Windows often begin a UTF-8 file with a byte-order mark; it is no part of the
    // profile, so it is neither checked nor kept (and the fingerprint is of the text without it).
    if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
    std::string text = replacingCRLF(bytes);
    auto findings = checkLines(text);
    if (!findings) return findings.failure();
    // Appended to the text that is kept, so the stored text and the fingerprint both include it.
    if (!findings->remoteCertificateSeen) text += kRemoteCertificateSuffix;
    return CheckedProfile{std::move(text), findings->defaultRouteRequested};
}

Result<ValidatedProfile> ProfileValidator::evaluate(CheckedProfile checked, std::string_view proposedName) {
    std::string& text = checked.text;
    EngineError engineError;
    const std::optional<ProfileEvaluation> evaluation = QVOpenVPN::evaluate(text, &engineError);
    // The engine's own error becomes the failure.
    if (!evaluation) return engineError;

    // The hash is taken of the normalised text, so the same profile saved with CR LF or with LF
    // line ends, with or without a byte-order mark, has one fingerprint.
    auto fingerprint = sha256Hex(text);
    if (!fingerprint) return fingerprint.failure();

    VPNProfile profile;
    profile.host = textOr(*evaluation, "host", "");
    // An evaluation without a host is refused, even though the engine accepted the text.
    if (profile.host.empty()) return AppFailure(kNoServer);
    // A fresh id for each validation; commitImport uses it only for a new profile.
    auto id = randomUUID();
    if (!id) return id.failure();

    profile.id = std::move(*id);
    // Cut to kMaximumNameCharacters characters, but not trimmed.
    profile.name = firstCharacters(proposedName, kMaximumNameCharacters);
    // Defaults when the engine gives no string: port "1194" and protocol "udp".
    profile.port = textOr(*evaluation, "port", "1194");
    profile.protocol = textOr(*evaluation, "protocol", "udp");
    // The credential and key-password needs are false unless the engine answers them as booleans.
    profile.requiresCredentials = flagOr(*evaluation, "requiresCredentials", false);
    profile.requiresKeyPassword = flagOr(*evaluation, "requiresKeyPassword", false);
    profile.challenge = textOr(*evaluation, "challenge", "");
    profile.scope = checked.defaultRouteRequested ? kDefaultRouteScope : kServerRoutesScope;
    profile.fingerprint = std::move(*fingerprint);
    profile.createdAt = now();
    return ValidatedProfile{std::move(profile), std::move(text)};
}

}  // namespace quorvi
