/*
 * Checks the server's certificate from inside OpenSSL's handshake. installServerVerification
 * replaces OpenSSL's chain verification with verifyServer, which may run X509_verify_cert and then
 * runs checkServerCertificate on the leaf. The leaf checks run in a fixed order (usage, then name,
 * then fingerprint), and the first failing one gives the reason. That text reaches the session
 * through an ex_data slot on the SSL object, which reportVerificationTo points at the session's
 * string.
 */
#include "ovpn/tls/ServerVerification.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace ovpn::tls {
namespace {

// The last CN: in DN order it is the most specific one. Empty when there is none.
std::string commonName(const X509* certificate) {
    const X509_NAME* subject = X509_get_subject_name(certificate);
    // Each lookup resumes after the previous hit, so the loop ends on the last CN: with CNs at
    // entries 1 and 4, index ends at 4.
    int index = -1;
    for (int next = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); next >= 0;
         next = X509_NAME_get_index_by_NID(subject, NID_commonName, next)) {
        index = next;
    }
    if (index < 0) return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    // The entry may use any ASN.1 string type; converting to UTF-8 lets it compare with the
    // profile's text, and the OpenSSL buffer is copied and then freed.
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) return {};
    std::string name(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return name;
}

std::optional<std::string> checkServerUsage(X509* leaf) {
    const std::uint32_t flags = X509_get_extension_flags(leaf);
    // A leaf without keyUsage passes this test, but one without extendedKeyUsage fails the next.
    // So keyUsage limited to keyAgreement is refused, while a missing keyUsage is not.
    if ((flags & EXFLAG_KUSAGE) != 0 &&
        (X509_get_key_usage(leaf) & (KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT)) == 0) {
        return "remote-cert-tls server: key usage allows neither digitalSignature nor keyEncipherment";
    }
    if ((flags & EXFLAG_XKUSAGE) == 0 || (X509_get_extended_key_usage(leaf) & XKU_SSL_SERVER) == 0) {
        return "remote-cert-tls server: extended key usage lacks serverAuth";
    }
    return std::nullopt;
}

std::optional<std::string> checkName(const X509NameRule& rule, X509* leaf) {
    using Kind = X509NameRule::Kind;
    // Example: with name-prefix "Server", a CN of "Server-1" matches; with name it must equal
    // "Server-1" exactly; subject compares the whole subjectText.
    const bool matches = rule.kind == Kind::subject  ? subjectText(leaf) == rule.value
                         : rule.kind == Kind::name ? commonName(leaf) == rule.value
                                                   : commonName(leaf).starts_with(rule.value);
    if (matches) return std::nullopt;
    return "verify-x509-name: the server's " + std::string(rule.kind == Kind::subject ? "subject" : "common name") +
           " does not match";
}

std::optional<std::string> checkFingerprint(const std::vector<Sha256Fingerprint>& fingerprints, X509* leaf) {
    Sha256Fingerprint digest{};
    unsigned int length = 0;
    if (X509_digest(leaf, EVP_sha256(), digest.data(), &length) != 1 || length != digest.size()) {
        return "peer-fingerprint: the server certificate's digest cannot be computed";
    }
    if (std::find(fingerprints.begin(), fingerprints.end(), digest) != fingerprints.end()) return std::nullopt;
    return "peer-fingerprint: the server certificate matches none of the fingerprints";
}

int reasonSlot() {
    // Allocated once, thread-safely as a function-local static, and shared by every SSL object.
    static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

// Replaces OpenSSL's chain verification for the client's handshakes. A refusal ends the
// handshake with an alert, and the session reads the reason from its slot.
int verifyServer(X509_STORE_CTX* store, void* argument) {
    const auto& verification = *static_cast<const ServerVerification*>(argument);
    // The SSL object is found through the store context's own ex_data index. Without it the
    // refusal still happens, only without a reason.
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* reason = ssl != nullptr ? static_cast<std::string*>(SSL_get_ex_data(ssl, reasonSlot())) : nullptr;
    const auto refuse = [&](std::string text) {
        if (reason != nullptr) *reason = std::move(text);
        return 0;
    };
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (leaf == nullptr) return refuse("the server sent no certificate");
    // With verifyChain false no chain is built, so only the leaf checks below decide.
    if (verification.verifyChain && X509_verify_cert(store) != 1) {
        const int error = X509_STORE_CTX_get_error(store);
        return refuse(std::string("certificate chain: ") + X509_verify_cert_error_string(error) + " (depth " +
                      std::to_string(X509_STORE_CTX_get_error_depth(store)) + ")");
    }
    if (auto problem = checkServerCertificate(verification.checks, leaf)) {
        // Setting an error makes SSL_get_verify_result report this refusal too.
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return refuse(std::move(*problem));
    }
    return 1;
}

}  // namespace

void installServerVerification(SSL_CTX* context, const ServerVerification& verification) {
    // The null callback leaves the outcome to verifyServer alone; SSL_VERIFY_PEER makes its
    // refusal abort the handshake.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // OpenSSL takes a non-const pointer; verifyServer only reads through it.
    SSL_CTX_set_cert_verify_callback(context, verifyServer, const_cast<ServerVerification*>(&verification));
}

void reportVerificationTo(SSL* session, std::string& reason) { SSL_set_ex_data(session, reasonSlot(), &reason); }

std::optional<std::string> checkServerCertificate(const ServerChecks& checks, X509* leaf) {
    if (checks.requireServerUsage) {
        if (auto problem = checkServerUsage(leaf)) return problem;
    }
    if (checks.x509Name) {
        if (auto problem = checkName(*checks.x509Name, leaf)) return problem;
    }
    if (!checks.fingerprints.empty()) return checkFingerprint(checks.fingerprints, leaf);
    return std::nullopt;
}

std::string subjectText(const X509* certificate) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio) return {};
    // ", " between RDNs, short field names, UTF-8 values with control characters escaped: the
    // form OpenVPN documents for verify-x509-name.
    constexpr unsigned long format = XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | ASN1_STRFLGS_UTF8_CONVERT |
                                     ASN1_STRFLGS_ESC_CTRL;
    if (X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0, format) < 0) return {};
    char* data = nullptr;
    // The string copies the BIO's bytes before the BIO is freed on return.
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0 || data == nullptr) return {};
    return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace ovpn::tls
