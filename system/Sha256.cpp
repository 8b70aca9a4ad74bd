/*
 * Hashes the bytes with OpenSSL's one-shot digest and writes each digest byte as two lower-case
 * hex digits; an OpenSSL failure becomes its Failure.
 */
#include "system/Sha256.h"

#include <openssl/evp.h>

#include "system/OpenSSLFailure.h"

namespace quorvi {

Result<std::string> sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return openSSLFailure();
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: byte 0xA5 gives "a" then "5".
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0F];
    }
    return hex;
}

}  // namespace quorvi
