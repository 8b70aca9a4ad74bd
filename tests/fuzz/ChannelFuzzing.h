// What the control-channel fuzz targets share: the client's Channel set up as for a profile with
// a user name and password under tls-crypt, whose key is a fixed test key that the targets' own
// server side also holds, so that every packet a target makes passes the control channel's
// authentication and reaches what comes after it. The server is verified against the fixture
// profile's CA. Everything belongs to libFuzzer's one thread.
#pragma once

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ovpn/InitProcess.h"
#include "ovpn/ProfileParser.h"
#include "ovpn/session/Channel.h"
#include "ovpn/tls/OpenSslObjects.h"
#include "ovpn/tls/TlsContext.h"

namespace ovpn::fuzzing {

inline std::string sourceFile(const std::string& relative) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline StaticKeyBytes testKey() {
    StaticKeyBytes key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x11 + i * 13);
    return key;
}

// The fixture profile's options and its TLS context, made once: the context is read-only once
// built and serves every input's session.
struct FixtureClient {
    InitProcess::Init init;
    OptionList options = parseProfile(sourceFile("tests/fixtures/profiles/user-pass.ovpn")).list;
    std::shared_ptr<tls::TlsContext> tls =
        std::get<std::shared_ptr<tls::TlsContext>>(tls::TlsContext::fromProfile(options, "", init.cryptoContext()));

    static const FixtureClient& get() {
        static const FixtureClient client;
        return client;
    }
};

// The server's TLS settings: the fixture server certificate and its chain, made once.
inline SSL_CTX* serverContext() {
    static const tls::SslContextPointer context = [] {
        tls::SslContextPointer made(SSL_CTX_new(TLS_server_method()));
        const std::string certificate = sourceFile("tests/fixtures/pki/server.crt");
        SSL_CTX_use_certificate(made.get(), tls::readCertificates(certificate, nullptr).at(0).get());
        for (const auto& certificate :
             tls::readCertificates(sourceFile("tests/fixtures/pki/intermediate-ca.crt"), nullptr)) {
            SSL_CTX_add1_chain_cert(made.get(), certificate.get());
        }
        // The memory BIO reads the text in place.
        const std::string keyText = sourceFile("tests/fixtures/pki/server.key");
        const tls::BioPointer keyBio = tls::memoryBio(keyText);
        const tls::KeyPointer key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
        SSL_CTX_use_PrivateKey(made.get(), key.get());
        SSL_CTX_set_num_tickets(made.get(), 0);
        return made;
    }();
    return context.get();
}

// Keeps what the channel sends the server; the tunnel side accepts everything and keeps nothing.
class ServerLink final : public session::ChannelHost {
public:
    std::vector<std::vector<std::uint8_t>> sent;

    void sendToServer(std::span<const std::uint8_t> packet) override { sent.emplace_back(packet.begin(), packet.end()); }
    void sendToTunnel(std::span<const std::uint8_t>) override {}
    void progress(const std::string&) override {}
    void log(const std::string&) override {}
    bool establishTunnel(const negotiation::PushedOptions&) override { return true; }
};

inline session::ChannelConfig clientConfig() {
    const FixtureClient& client = FixtureClient::get();
    return session::ChannelConfig{
        .codec = wire::ControlChannelCodec::tlsCrypt(testKey()),
        .tls = client.tls,
        .optionsString = "V4,dev-type tun,link-mtu 1549,tun-mtu 1500,proto UDPv4,keysize 256,key-method 2,tls-client",
        .peerInfo = "IV_VER=3.0\nIV_PROTO=990\nIV_CIPHERS=AES-256-GCM:AES-128-GCM\n",
        .username = "alice",
        .password = "secret",
        .ciphers = {"AES-256-GCM", "AES-128-GCM"},
        .fallbackCipher = "AES-256-GCM",
        .profile = &client.options,
    };
}

// A fuzz input as a run of parts: each a two-byte big-endian length, then that many bytes (what
// is left, when fewer).
inline std::vector<std::span<const std::uint8_t>> lengthPrefixedParts(std::span<const std::uint8_t> input) {
    std::vector<std::span<const std::uint8_t>> parts;
    while (input.size() >= 2) {
        const std::size_t length = std::min<std::size_t>((std::size_t{input[0]} << 8) | input[1], input.size() - 2);
        parts.push_back(input.subspan(2, length));
        input = input.subspan(2 + length);
    }
    return parts;
}

}  // namespace ovpn::fuzzing
