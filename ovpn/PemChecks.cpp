#include "ovpn/PemChecks.h"

#include <climits>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "ovpn/OpenSSLErrorQueue.h"

namespace ovpn {
namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

Bio memoryBio(std::string_view text) {
    if (text.size() > INT_MAX) return {nullptr, &BIO_free};
    return {BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free};
}

// Passed wherever OpenSSL could ask for a pass phrase: without a callback it would prompt on the
// terminal. A negative answer is a refusal (0 would mean the empty pass phrase).
int refusePassphrase(char*, int, int, void*) { return -1; }

struct PemBlock {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;

    ~PemBlock() {
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
};

bool isPrivateKeyName(std::string_view name) { return name.ends_with("PRIVATE KEY"); }

struct SigDeleter {
    void operator()(X509_SIG* sig) const { X509_SIG_free(sig); }
};
using EncryptedKey = std::unique_ptr<X509_SIG, SigDeleter>;

// The encrypted key of a PKCS#8 "ENCRYPTED PRIVATE KEY" block, null when it does not parse.
EncryptedKey encryptedKey(const PemBlock& block) {
    const unsigned char* cursor = block.data;
    return EncryptedKey(d2i_X509_SIG(nullptr, &cursor, block.length));
}

PrivateKeyForm encryptedForm(const PemBlock& block) {
    if (std::string_view(block.name) == PEM_STRING_PKCS8) {
        return encryptedKey(block) ? PrivateKeyForm::encrypted : PrivateKeyForm::invalid;
    }
    EVP_CIPHER_INFO cipher;
    if (PEM_get_EVP_CIPHER_INFO(block.header, &cipher) == 0) return PrivateKeyForm::invalid;
    return cipher.cipher != nullptr ? PrivateKeyForm::encrypted : PrivateKeyForm::plain;
}

}  // namespace

bool holdsCertificates(std::string_view text) {
    OpenSSLErrorQueueGuard guard;
    const Bio bio = memoryBio(text);
    if (!bio) return false;
    int count = 0;
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, refusePassphrase, nullptr)) {
        X509_free(certificate);
        ++count;
    }
    // The loop ends at the end of the text ("no start line") or at a block that does not parse.
    const unsigned long last = ERR_peek_last_error();
    return count > 0 && ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
}

PrivateKeyForm privateKeyForm(std::string_view text) {
    OpenSSLErrorQueueGuard guard;
    const Bio bio = memoryBio(text);
    if (!bio) return PrivateKeyForm::invalid;
    for (;;) {
        PemBlock block;
        if (PEM_read_bio(bio.get(), &block.name, &block.header, &block.data, &block.length) == 0) {
            return PrivateKeyForm::invalid;
        }
        if (!isPrivateKeyName(block.name)) continue;
        const PrivateKeyForm form = encryptedForm(block);
        if (form != PrivateKeyForm::plain) return form;
        // A plain key must also decode as a key.
        const Bio again = memoryBio(text);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(again.get(), nullptr, refusePassphrase, nullptr);
        EVP_PKEY_free(key);
        return key != nullptr ? PrivateKeyForm::plain : PrivateKeyForm::invalid;
    }
}

std::optional<DerivationFault> spendOnPrivateKeys(std::string_view text, KeyDerivationBudget& budget) {
    OpenSSLErrorQueueGuard guard;
    const Bio bio = memoryBio(text);
    if (!bio) return DerivationFault::unreadable;
    for (;;) {
        PemBlock block;
        if (PEM_read_bio(bio.get(), &block.name, &block.header, &block.data, &block.length) == 0) return std::nullopt;
        if (!isPrivateKeyName(block.name)) continue;
        std::optional<DerivationFault> fault;
        if (std::string_view(block.name) == PEM_STRING_PKCS8) {
            const EncryptedKey key = encryptedKey(block);
            const X509_ALGOR* algorithm = nullptr;
            if (key) X509_SIG_get0(key.get(), &algorithm, nullptr);
            fault = key ? budget.spendOnEncryption(algorithm) : DerivationFault::unreadable;
        } else if (encryptedForm(block) == PrivateKeyForm::encrypted) {
            fault = budget.spend(nullptr);
        }
        if (fault) return fault;
    }
}

}  // namespace ovpn
