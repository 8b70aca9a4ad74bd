// What the control-channel fuzz targets share: the client's Channel set up as for a profile with
// a user name and password under tls-crypt, whose key is a fixed test key that the targets' own
// server side also holds, so that every packet a target makes passes the control channel's
// authentication and reaches what comes after it. The server is verified against the fixture
// profile's CA. Everything belongs to libFuzzer's one thread.
#pragma once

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
