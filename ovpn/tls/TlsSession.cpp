/*
 * Drives one OpenSSL client session over two memory BIOs. feedCiphertext appends received records
 * to the incoming BIO and takeCiphertext drains the outgoing one; each input calls advance, which
 * runs the handshake until it completes and then moves queued plaintext out and decrypted records
 * in. Plaintext written early waits in unsentPlaintext_, and received plaintext is kept record by
 * record. Every error path ends in fail, after which feeding, writing and advancing stop.
 */
#include "ovpn/tls/TlsSession.h"

#include <array>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "ovpn/OpenSSLErrorQueue.h"
#include "ovpn/tls/ServerVerification.h"

namespace ovpn::tls {
namespace {

// The reasons OpenSSL gives when no protocol version suits both sides: the server's
// protocol_version alert, or our refusal of the version it chose.
bool isVersionReason(unsigned long error) {
    // Only the SSL library's reasons count; the same reason number from another library does not.
    if (ERR_GET_LIB(error) != ERR_LIB_SSL) return false;
    switch (ERR_GET_REASON(error)) {
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_NO_PROTOCOLS_AVAILABLE:
        case SSL_R_VERSION_TOO_LOW:
        case SSL_R_VERSION_TOO_HIGH:
        case SSL_R_WRONG_SSL_VERSION:
            return true;
        default:
            return false;
    }
}

TlsFailure bufferFull(std::string_view what) {
    return {TlsFailureKind::handshake, std::string(what) + " exceeds the TLS layer's buffer limit"};
}

}  // namespace

TlsSession::TlsSession(std::shared_ptr<TlsContext> context) : context_(std::move(context)) {
    OpenSSLErrorQueueGuard guard;
    ssl_.reset(SSL_new(context_->native()));
    BIO* incoming = BIO_new(BIO_s_mem());
    BIO* outgoing = BIO_new(BIO_s_mem());
    if (!ssl_ || incoming == nullptr || outgoing == nullptr) {
        BIO_free(incoming);
        BIO_free(outgoing);
        fail({TlsFailureKind::handshake, "no TLS session: " + openSslReason("out of memory")});
        return;
    }
    // An empty memory BIO then means "more later" instead of end of file.
    BIO_set_mem_eof_return(incoming, -1);
    // From here ssl_ owns both BIOs and frees them with itself.
    SSL_set_bio(ssl_.get(), incoming, outgoing);
    incoming_ = incoming;
    outgoing_ = outgoing;
    // Registered before the first handshake step, so a refusal during it already has somewhere to
    // go.
    reportVerificationTo(ssl_.get(), *verificationProblem_);
    SSL_set_connect_state(ssl_.get());
    advance();
}

void TlsSession::feedCiphertext(std::span<const std::uint8_t> records) {
    if (failure_ || records.empty()) return;
    // min keeps the subtraction from wrapping when more than the limit is already pending. Within
    // the limit it is the room left: 1 MiB with 200 KiB pending leaves 824 KiB. The limit also
    // keeps the size within int for BIO_write.
    if (records.size() > kBufferLimit - std::min(kBufferLimit, BIO_ctrl_pending(incoming_))) {
        fail(bufferFull("received ciphertext"));
        return;
    }
    if (BIO_write(incoming_, records.data(), static_cast<int>(records.size())) != static_cast<int>(records.size())) {
        fail({TlsFailureKind::handshake, "received ciphertext cannot be buffered"});
        return;
    }
    advance();
}

std::vector<std::uint8_t> TlsSession::takeCiphertext() {
    std::vector<std::uint8_t> records;
    if (outgoing_ == nullptr) return records;
    // No failure check here: an alert OpenSSL queued on failure still has to go out.
    records.resize(BIO_ctrl_pending(outgoing_));
    if (records.empty()) return records;
    const int taken = BIO_read(outgoing_, records.data(), static_cast<int>(records.size()));
    records.resize(taken > 0 ? static_cast<std::size_t>(taken) : 0);
    return records;
}

void TlsSession::writePlaintext(std::span<const std::uint8_t> data) {
    if (failure_ || data.empty()) return;
    if (data.size() > kBufferLimit - unsentPlaintext_.size()) {
        fail(bufferFull("unsent plaintext"));
        return;
    }
    unsentPlaintext_.insert(unsentPlaintext_.end(), data.begin(), data.end());
    // Before the handshake is done the queue waits; advance sends it once the handshake completes.
    if (handshakeDone_) advance();
}

std::optional<std::vector<std::uint8_t>> TlsSession::readRecord() {
    if (receivedRecords_.empty()) return std::nullopt;
    std::vector<std::uint8_t> record = std::move(receivedRecords_.front());
    receivedRecords_.pop_front();
    receivedBytes_ -= record.size();
    return record;
}

std::optional<std::vector<std::uint8_t>> TlsSession::exportKeyingMaterial(std::string_view label,
                                                                          std::size_t length) const {
    if (!handshakeDone_ || failure_ || length == 0) return std::nullopt;
    OpenSSLErrorQueueGuard guard;
    std::vector<std::uint8_t> material(length);
    if (SSL_export_keying_material(ssl_.get(), material.data(), material.size(), label.data(), label.size(),
                                   nullptr, 0, 0) != 1) {
        return std::nullopt;
    }
    return material;
}

std::string TlsSession::peerCertificateSummary() const {
    const X509* peer = ssl_ ? SSL_get0_peer_certificate(ssl_.get()) : nullptr;
    return peer != nullptr ? subjectText(peer) : std::string();
}

void TlsSession::advance() {
    OpenSSLErrorQueueGuard guard;
    if (!handshakeDone_) {
        const int result = SSL_do_handshake(ssl_.get());
        if (result != 1) {
            // WANT_READ means the server's next flight has not arrived yet; the handshake resumes
            // on the next feedCiphertext.
            if (SSL_get_error(ssl_.get(), result) != SSL_ERROR_WANT_READ) failFromOpenSsl();
            return;
        }
        handshakeDone_ = true;
    }
    sendPlaintext();
    // Reading follows sending on every call, so records that arrived with the final handshake
    // flight are picked up at once.
    receivePlaintext();
    if (!failure_ && BIO_ctrl_pending(outgoing_) > kBufferLimit) fail(bufferFull("ciphertext to send"));
}

void TlsSession::sendPlaintext() {
    if (failure_ || unsentPlaintext_.empty()) return;
    std::size_t written = 0;
    // A memory BIO takes every record, so the whole buffer goes out in one call.
    if (SSL_write_ex(ssl_.get(), unsentPlaintext_.data(), unsentPlaintext_.size(), &written) != 1) {
        failFromOpenSsl();
        return;
    }
    unsentPlaintext_.clear();
}

void TlsSession::receivePlaintext() {
    // 16384 bytes is the largest plaintext a TLS record carries, so one read always fits a record.
    std::array<std::uint8_t, 16384> buffer;
    while (!failure_) {
        std::size_t read = 0;
        if (SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &read) == 1) {
            if (read > kBufferLimit - receivedBytes_) {
                fail(bufferFull("unread plaintext"));
                return;
            }
            // One SSL_read never returns more than one record's plaintext.
            receivedRecords_.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read));
            receivedBytes_ += read;
            continue;
        }
        const int error = SSL_get_error(ssl_.get(), 0);
        if (error == SSL_ERROR_WANT_READ) return;
        // A close_notify from the server ends the session as a failure.
        if (error == SSL_ERROR_ZERO_RETURN) {
            fail({TlsFailureKind::handshake, "the server closed the TLS session"});
        } else {
            failFromOpenSsl();
        }
    }
}

void TlsSession::fail(TlsFailure failure) {
    // The first failure wins; later ones, often consequences of it, are dropped.
    if (!failure_) failure_ = std::move(failure);
}

void TlsSession::failFromOpenSsl() {
    // A reason from verifyServer is the most precise, so it is checked before the error queue.
    if (!verificationProblem_->empty()) {
        fail({TlsFailureKind::certVerifyFail, *verificationProblem_});
        return;
    }
    // Peeked before the loop below, which empties the queue while scanning it.
    const std::string reason = openSslReason("the TLS connection failed");
    while (const unsigned long error = ERR_get_error()) {
        if (isVersionReason(error)) {
            fail({TlsFailureKind::tlsVersionMin, "no TLS version suits both sides: " + reason});
            return;
        }
    }
    // Catches verification failures whose text did not reach the session's reason string.
    const long verifyResult = SSL_get_verify_result(ssl_.get());
    if (verifyResult != X509_V_OK) {
        fail({TlsFailureKind::certVerifyFail, X509_verify_cert_error_string(verifyResult)});
        return;
    }
    fail({TlsFailureKind::handshake, reason});
}

}  // namespace ovpn::tls
