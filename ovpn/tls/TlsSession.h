// The TLS session layer: the client side of the control channel's TLS, run by OpenSSL over
// memory buffers. The layer below (reliable delivery) hands in the TLS records it received and
// takes the ones to send; the layer above (key negotiation) writes and reads plaintext. No
// sockets, threads or timers here: every TlsSession belongs to the session thread that drives it,
// and its TlsContext is read-only once built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovpn/tls/OpenSslObjects.h"
#include "ovpn/tls/TlsContext.h"
#include "ovpn/tls/TlsFailure.h"

namespace ovpn::tls {

class TlsSession {
public:
    // Beyond this much unread plaintext, unsent plaintext, or ciphertext waiting on either side,
    // the peer or the driver is not keeping up and the session fails instead of growing.
    static constexpr std::size_t kBufferLimit = std::size_t{1} << 20;

    // Starts the handshake: the ClientHello is ready in takeCiphertext() at once.
    explicit TlsSession(std::shared_ptr<TlsContext> context);

    void feedCiphertext(std::span<const std::uint8_t> records);
    // May be empty. After a failure it still yields the alert that tells the peer why.
    std::vector<std::uint8_t> takeCiphertext();
    // Queued until the handshake is done.
    void writePlaintext(std::span<const std::uint8_t> data);
    // The plaintext of the next TLS record received, whole: the control channel's messages are
    // delimited by records (the key message has no terminator of its own).
    std::optional<std::vector<std::uint8_t>> readRecord();

    bool handshakeDone() const { return handshakeDone_; }
    // Set once the session failed; nothing more happens then.
    const std::optional<TlsFailure>& failure() const { return failure_; }

    // RFC 5705 keying material without a context, e.g. ("EXPORTER-OpenVPN-datakeys", 256).
    // Nothing before the handshake is done or after a failure.
    std::optional<std::vector<std::uint8_t>> exportKeyingMaterial(std::string_view label, std::size_t length) const;

    // The server certificate's subject ("C=.., CN=.."), for developer logs; empty before the
    // server has sent one.
    std::string peerCertificateSummary() const;

private:
    void advance();
    void sendPlaintext();
    void receivePlaintext();
    void fail(TlsFailure failure);
    void failFromOpenSsl();

    std::shared_ptr<TlsContext> context_;
    // Written by the verification during the handshake; outlives `ssl_`.
    std::unique_ptr<std::string> verificationProblem_ = std::make_unique<std::string>();
    SslPointer ssl_;
    BIO* incoming_ = nullptr;  // owned by ssl_
    BIO* outgoing_ = nullptr;  // owned by ssl_
    std::vector<std::uint8_t> unsentPlaintext_;
    std::deque<std::vector<std::uint8_t>> receivedRecords_;
    std::size_t receivedBytes_ = 0;
    bool handshakeDone_ = false;
    std::optional<TlsFailure> failure_;
};

}  // namespace ovpn::tls
