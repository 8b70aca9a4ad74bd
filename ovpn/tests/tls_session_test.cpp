/*
 * Tests TlsContext and TlsSession against an OpenSSL server that runs over memory BIOs in the same
 * thread. Each test parses a profile into a context or a TlsFailure, then moves ciphertext between
 * client and server with pump until both sides fall silent. Tables cover the client's key formats
 * and passwords, profiles refused up front, verdicts on the server's certificate, the choice of
 * cipher, and buffer limits. Certificates come from fixture files in the source tree and from a
 * GeneratedPki made once per process.
 */
#include "ovpn/tests/support/Base64Lines.h"
#include "ovpn/tls/TlsSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "ovpn/InitProcess.h"
#include "ovpn/ProfileParser.h"
#include "ovpn/tests/TestCertificates.h"
#include "ovpn/tls/OpenSslObjects.h"

namespace ovpn::tls {
namespace {

using ::testing::HasSubstr;

// Client and server both export with this label, so their outputs can be compared.
constexpr std::string_view kExporterLabel = "EXPORTER-OpenVPN-datakeys";
constexpr const char* kFixturePassword = "fixture-password";

// Reads a file of the fixture PKI. A missing file records a test failure and yields an empty
// string.
std::string fixture(const std::string& name) {
    std::ifstream file(std::string(QV_SOURCE_DIR) + "/tests/fixtures/pki/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}


// Wraps content in an inline <name>...</name> block, adding the final newline so that the closing
// tag sits on its own line.
std::string block(std::string_view name, std::string content) {
    if (!content.ends_with('\n')) content += '\n';
    return "<" + std::string(name) + ">\n" + content + "</" + std::string(name) + ">\n";
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

// Gives the SHA-256 digest of the PEM's first certificate as upper-case hex bytes joined by
// colons. For example, 32 digest bytes give 32 * 3 - 1 = 95 characters. at(0) throws when the PEM
// holds no certificate.
std::string fingerprintOf(const std::string& certificatePem) {
    const auto certificates = readCertificates(certificatePem, nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(certificates.at(0).get(), EVP_sha256(), digest, &length);
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        char hex[4];
        // Every byte except the last gets a trailing colon. Four chars hold two digits, the colon
        // and the terminator.
        std::snprintf(hex, sizeof hex, i + 1 < length ? "%02X:" : "%02X", digest[i]);
        text += hex;
    }
    return text;
}

// The certificates the kept fixtures cannot give: two unrelated CAs, servers with and without
// serverAuth, a revoked server and CRLs.
struct GeneratedPki {
    testing::TestAuthority authorityA{"Test CA A"};
    testing::TestAuthority authorityB{"Test CA B"};
    testing::IssuedCertificate server = authorityA.issue("/C=DE/O=Quorvi Test/CN=server-1", 2);
    testing::IssuedCertificate serverWithoutServerAuth = authorityA.issue("/CN=server-2", 3, std::nullopt);
    // Serial 4 is the one that crlPem({4}) in expand lists as revoked. Serials 2 and 3 are not on
    // either CRL.
    testing::IssuedCertificate revokedServer = authorityA.issue("/CN=server-3", 4);

    // A function-local static: it is made on the first call and shared by every test in the
    // process afterwards.
    static const GeneratedPki& get() {
        static const GeneratedPki pki;
        return pki;
    }
};

// A TLS server over memory buffers, standing in for the peer's TLS. It asks for a client
// certificate and checks it against the fixture CA chain, but does not insist on one.
class TestServer {
public:
    struct Setup {
        std::string certificate;
        std::string key;
        std::string chain;
        // 0 leaves the server's highest TLS version at what the library supports.
        int maxVersion = 0;
    };

    // Loads the server's certificate, its chain and its key. It then trusts the fixture CA chain
    // for client certificates and starts an SSL object in accept state over two memory BIOs.
    explicit TestServer(const Setup& setup) : context_(SSL_CTX_new(TLS_server_method())) {
        SSL_CTX_set_max_proto_version(context_.get(), setup.maxVersion);
        EXPECT_EQ(SSL_CTX_use_certificate(context_.get(), readCertificates(setup.certificate, nullptr).at(0).get()),
                  1);
        for (const auto& certificate : readCertificates(setup.chain, nullptr)) {
            SSL_CTX_add1_chain_cert(context_.get(), certificate.get());
        }
        const BioPointer keyBio = memoryBio(setup.key);
        const KeyPointer key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
        EXPECT_EQ(SSL_CTX_use_PrivateKey(context_.get(), key.get()), 1);
        for (const auto& certificate : readCertificates(fixture("ca-chain.crt"), nullptr)) {
            X509_STORE_add_cert(SSL_CTX_get_cert_store(context_.get()), certificate.get());
        }
        // SSL_VERIFY_PEER without SSL_VERIFY_FAIL_IF_NO_PEER_CERT asks for a client certificate
        // and checks any that is sent, but lets clients without one through.
        SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
        ssl_.reset(SSL_new(context_.get()));
        incoming_ = BIO_new(BIO_s_mem());
        outgoing_ = BIO_new(BIO_s_mem());
        // With -1, an empty incoming BIO reads as "retry later" instead of end of stream, so the
        // server waits for more records.
        BIO_set_mem_eof_return(incoming_, -1);
        // SSL_set_bio gives both BIOs to the SSL object. incoming_ and outgoing_ are only borrowed
        // pointers from here on.
        SSL_set_bio(ssl_.get(), incoming_, outgoing_);
        SSL_set_accept_state(ssl_.get());
    }

    // Stores the client's records and drives the handshake, returning while it is still
    // incomplete. The call that completes the handshake goes straight on to reading, so plaintext
    // sent in the same flight is not missed. Reading stops at the first SSL_read_ex failure, and
    // the error queue is cleared so that this expected failure does not leak into later OpenSSL
    // calls.
    void feed(const std::vector<std::uint8_t>& records) {
        BIO_write(incoming_, records.data(), static_cast<int>(records.size()));
        if (!SSL_is_init_finished(ssl_.get()) && SSL_do_handshake(ssl_.get()) != 1) return;
        char buffer[16384];
        std::size_t read = 0;
        while (SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &read) == 1) received_.append(buffer, read);
        ERR_clear_error();
    }

    // Drains every byte the server has queued for the client; the result is empty when nothing is
    // pending.
    std::vector<std::uint8_t> take() {
        std::vector<std::uint8_t> records(BIO_ctrl_pending(outgoing_));
        if (!records.empty()) BIO_read(outgoing_, records.data(), static_cast<int>(records.size()));
        return records;
    }

    void write(std::string_view data) {
        std::size_t written = 0;
        EXPECT_EQ(SSL_write_ex(ssl_.get(), data.data(), data.size(), &written), 1);
    }

    // Hands over the plaintext received so far and starts afresh.
    std::string takeReceived() { return std::exchange(received_, {}); }

    // The result is empty when the client sent no certificate.
    std::string clientSubject() const {
        const X509* client = SSL_get0_peer_certificate(ssl_.get());
        return client != nullptr ? subjectText(client) : std::string();
    }

    SSL* ssl() const { return ssl_.get(); }

private:
    SslContextPointer context_;
    SslPointer ssl_;
    BIO* incoming_ = nullptr;
    BIO* outgoing_ = nullptr;
    std::string received_;
};

// The fixture server sends the intermediate CA as its chain.
TestServer::Setup fixtureServer(int maxVersion = 0) {
    return {fixture("server.crt"), fixture("server.key"), fixture("intermediate-ca.crt"), maxVersion};
}

// Each round passes the client's output to the server and the server's output to the client. The
// loop ends at the first round in which neither side had anything to send. Fifty rounds without
// falling silent is recorded as a failure.
void pump(TlsSession& client, TestServer& server) {
    for (int round = 0; round < 50; ++round) {
        const auto toServer = client.takeCiphertext();
        if (!toServer.empty()) server.feed(toServer);
        const auto toClient = server.take();
        if (!toClient.empty()) client.feedCiphertext(toClient);
        if (toServer.empty() && toClient.empty()) return;
    }
    ADD_FAILURE() << "the two sides kept talking";
}

// The fixture client's certificate and key as inline blocks, for profiles whose client must
// authenticate.
const std::string kClientCertificateAndKey = block("cert", fixture("client.crt")) + block("key", fixture("client.key"));

class TlsTest : public ::testing::Test {
protected:
    // Prepends the "client" line and parses. A parse error fails the test, but the list is passed
    // on anyway, so fromProfile still returns either a context or the failure it refuses with.
    std::variant<std::shared_ptr<TlsContext>, TlsFailure> contextFor(const std::string& profile,
                                                                      const std::string& password = "") {
        const ProfileParse parse = parseProfile("client\n" + profile);
        EXPECT_TRUE(parse.ok()) << parse.error;
        return TlsContext::fromProfile(parse.list, password, init_.cryptoContext());
    }

    // The client's failure once both sides have said all they can; nothing when it connected.
    std::optional<TlsFailure> connect(const std::string& profile, const TestServer::Setup& setup,
                                      const std::string& password = "") {
        auto context = contextFor(profile, password);
        // A refused profile returns before any server is made.
        if (auto* failure = std::get_if<TlsFailure>(&context)) return *failure;
        TlsSession client(std::get<std::shared_ptr<TlsContext>>(context));
        // The server is kept in the fixture so that the test can inspect it after connect returns.
        // emplace replaces any earlier server.
        server_.emplace(setup);
        pump(client, *server_);
        // A session without a failure must have finished its handshake, so a pump that merely went
        // quiet still shows up as an error.
        if (!client.failure()) {
            EXPECT_TRUE(client.handshakeDone());
        }
        return client.failure();
    }

    // Gives each context its crypto context and lives as long as the fixture.
    InitProcess::Init init_;
    std::optional<TestServer> server_;
};

// --- a full session with the fixture PKI, for each TLS version --------------------------------

class Handshake : public TlsTest, public ::testing::WithParamInterface<int> {};

TEST_P(Handshake, CarriesDataBothWaysAndExportsTheSameKeys) {
    // remote-cert-tls server requires the serverAuth purpose. verify-x509-name checks the server's
    // common name against vpn.example.test.
    auto context = contextFor(block("ca", fixture("ca-chain.crt")) + kClientCertificateAndKey +
                              "remote-cert-tls server\nverify-x509-name vpn.example.test name\n");
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<TlsContext>>(context));
    TlsSession client(std::get<std::shared_ptr<TlsContext>>(context));
    TestServer server(fixtureServer(GetParam()));

    // Written before the handshake: held back until it is done.
    client.writePlaintext(bytes("key method 2"));
    pump(client, server);

    ASSERT_FALSE(client.failure()) << client.failure()->message;
    ASSERT_TRUE(client.handshakeDone());
    // The server is capped at the parameter, so the version that was actually negotiated confirms
    // that each parameter runs its own version.
    EXPECT_EQ(SSL_version(server.ssl()), GetParam());
    EXPECT_EQ(server.clientSubject(), "CN=fixture-client");
    EXPECT_EQ(client.peerCertificateSummary(), "CN=vpn.example.test");
    EXPECT_EQ(server.takeReceived(), "key method 2");

    const std::string large(200000, 'x');  // many records
    server.write("push reply");
    server.write(large);
    client.writePlaintext(bytes(large));
    pump(client, server);
    // Records arrive whole and one at a time: the first message is not run into the next.
    const auto first = client.readRecord();
    ASSERT_TRUE(first);
    EXPECT_EQ(text(*first), "push reply");
    std::string rest;
    while (const auto record = client.readRecord()) rest += text(*record);
    EXPECT_EQ(rest, large);
    EXPECT_EQ(server.takeReceived(), large);

    // The server exports 256 bytes with the same label and no context value (nullptr, 0,
    // use_context 0). Its bytes must equal the client's.
    const auto exported = client.exportKeyingMaterial(kExporterLabel, 256);
    ASSERT_TRUE(exported);
    std::vector<std::uint8_t> serverSide(256);
    ASSERT_EQ(SSL_export_keying_material(server.ssl(), serverSide.data(), serverSide.size(), kExporterLabel.data(),
                                         kExporterLabel.size(), nullptr, 0, 0),
              1);
    EXPECT_EQ(*exported, serverSide);
}

// Names the instances Tls12 and Tls13.
INSTANTIATE_TEST_SUITE_P(TlsVersions, Handshake, ::testing::Values(TLS1_2_VERSION, TLS1_3_VERSION),
                         [](const auto& info) { return info.param == TLS1_2_VERSION ? "Tls12" : "Tls13"; });

// The ClientHello is ready, but until the server answers, nothing can be exported and there is no
// peer summary.
TEST_F(TlsTest, NothingIsExportedBeforeTheHandshake) {
    auto context = contextFor(block("ca", fixture("ca-chain.crt")));
    TlsSession client(std::get<std::shared_ptr<TlsContext>>(context));
    EXPECT_FALSE(client.takeCiphertext().empty());  // the ClientHello
    EXPECT_FALSE(client.handshakeDone());
    EXPECT_FALSE(client.exportKeyingMaterial(kExporterLabel, 256));
    EXPECT_EQ(client.peerCertificateSummary(), "");
}

// --- the client's own key and certificate ----------------------------------------------------

struct CredentialCase {
    const char* label;
    std::string profile;
    std::string password;
    std::optional<TlsFailureKind> failure;  // nothing: the server sees the fixture client
};

void PrintTo(const CredentialCase& c, std::ostream* os) { *os << c.label; }

class Credentials : public TlsTest, public ::testing::WithParamInterface<CredentialCase> {};

// A case that expects failure also checks that the message never contains kFixturePassword, even
// when the password given was wrong or empty.
TEST_P(Credentials, OpenWithTheConfiguredPasswordOnly) {
    const auto& c = GetParam();
    const auto failure = connect(c.profile, fixtureServer(), c.password);
    if (c.failure) {
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, *c.failure) << failure->message;
        EXPECT_THAT(failure->message, ::testing::Not(HasSubstr(kFixturePassword)));
        return;
    }
    ASSERT_FALSE(failure) << failure->message;
    EXPECT_EQ(server_->clientSubject(), "CN=fixture-client");
}

// The fixture CA chain as a <ca> block.
const std::string kFixtureCa = block("ca", fixture("ca-chain.crt"));
// The binary PKCS#12 file goes base64-encoded in lines inside a <pkcs12> block.
std::string pkcs12(const char* name) { return block("pkcs12", testing::base64Lines(fixture(name))); }
std::string withKey(const char* keyFile) {
    return kFixtureCa + block("cert", fixture("client.crt")) + block("key", fixture(keyFile));
}

// Encrypted PKCS#8 and traditional keys open only with the right password, and a plain key ignores
// any password. A PKCS#12 bundle without its own CA certificates connects when <ca> is given, but
// fails verification when it is alone, because then nothing in the profile vouches for the server.
INSTANTIATE_TEST_SUITE_P(
    Table, Credentials,
    ::testing::Values(
        CredentialCase{"Pkcs8Right", withKey("client-encrypted-pkcs8.key"), kFixturePassword, std::nullopt},
        CredentialCase{"Pkcs8Wrong", withKey("client-encrypted-pkcs8.key"), "wrong", TlsFailureKind::privateKeyPassword},
        CredentialCase{"Pkcs8Empty", withKey("client-encrypted-pkcs8.key"), "", TlsFailureKind::privateKeyPassword},
        CredentialCase{"TraditionalRight", withKey("client-encrypted-traditional.key"), kFixturePassword,
                       std::nullopt},
        CredentialCase{"TraditionalWrong", withKey("client-encrypted-traditional.key"), "wrong",
                       TlsFailureKind::privateKeyPassword},
        CredentialCase{"PlainKeyIgnoresPassword", withKey("client.key"), "unused", std::nullopt},
        // The bundle's CA certificates are trusted when there is no <ca>.
        CredentialCase{"Pkcs12WithoutPassword", pkcs12("client.p12"), "", std::nullopt},
        CredentialCase{"Pkcs12PasswordRight", kFixtureCa + pkcs12("client-password.p12"), kFixturePassword,
                       std::nullopt},
        CredentialCase{"Pkcs12PasswordWrong", kFixtureCa + pkcs12("client-password.p12"), "wrong",
                       TlsFailureKind::privateKeyPassword},
        CredentialCase{"Pkcs12PasswordEmpty", kFixtureCa + pkcs12("client-password.p12"), "",
                       TlsFailureKind::privateKeyPassword},
        CredentialCase{"Pkcs12Legacy", pkcs12("client-legacy.p12"), "", std::nullopt},
        CredentialCase{"Pkcs12WithoutCaNeedsCa", kFixtureCa + pkcs12("client-without-ca.p12"), "", std::nullopt},
        CredentialCase{"Pkcs12WithoutCaAlone", pkcs12("client-without-ca.p12"), "", TlsFailureKind::certVerifyFail}),
    [](const auto& info) { return std::string(info.param.label); });

// --- profiles this client refuses before connecting -------------------------------------------

struct RefusalCase {
    const char* label;
    std::string profile;
    TlsFailureKind kind;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class Refusals : public TlsTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refused profile yields a TlsFailure from fromProfile itself, before any session exists or any
// packet is made.
TEST_P(Refusals, FailBeforeAnyPacket) {
    const auto context = contextFor(kFixtureCa + GetParam().profile);
    ASSERT_TRUE(std::holds_alternative<TlsFailure>(context));
    EXPECT_EQ(std::get<TlsFailure>(context).kind, GetParam().kind) << std::get<TlsFailure>(context).message;
}

// Every case here is unsupportedFeature: a certificate without a key, keys from outside the
// profile, files named by path, unknown values, a fingerprint of two bytes, remote-cert-tls
// client, and cipher strings that match nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        RefusalCase{"CertificateWithoutKey", block("cert", fixture("client.crt")), TlsFailureKind::unsupportedFeature},
        RefusalCase{"Pkcs11", "pkcs11-id 'pkcs11:token=x'\n", TlsFailureKind::unsupportedFeature},
        RefusalCase{"ManagementKey", "management-external-key\n", TlsFailureKind::unsupportedFeature},
        RefusalCase{"CrlFromFile", "crl-verify /etc/openvpn/crl.pem\n", TlsFailureKind::unsupportedFeature},
        RefusalCase{"CaFromFile", "ca /etc/openvpn/ca.crt\n", TlsFailureKind::unsupportedFeature},
        RefusalCase{"UnknownCertProfile", "tls-cert-profile paranoid\n", TlsFailureKind::unsupportedFeature},
        RefusalCase{"UnknownTlsVersion", "tls-version-min 1.4\n", TlsFailureKind::unsupportedFeature},
        RefusalCase{"UnknownX509NameKind", "verify-x509-name server-1 issuer\n", TlsFailureKind::unsupportedFeature},
        RefusalCase{"ShortFingerprint", "peer-fingerprint AB:CD\n", TlsFailureKind::unsupportedFeature},
        RefusalCase{"RemoteCertTlsClient", "remote-cert-tls client\n", TlsFailureKind::unsupportedFeature},
        RefusalCase{"NoCipher", "tls-cipher NO-SUCH-CIPHER\n", TlsFailureKind::unsupportedFeature},
        RefusalCase{"NoCipherSuite", "tls-ciphersuites TLS_NO_SUCH_SUITE\n", TlsFailureKind::unsupportedFeature}),
    [](const auto& info) { return std::string(info.param.label); });

// --- the server's certificate and the negotiated version -------------------------------------

enum class Server { fixture, fixtureTls12, generated, withoutServerAuth, revoked };

// The fixture servers send the intermediate chain. The generated servers send only their own
// certificate, so the profile's <ca> alone decides whether they are trusted. An out-of-range value
// gets an empty Setup.
TestServer::Setup setupOf(Server server) {
    const auto& pki = GeneratedPki::get();
    switch (server) {
        case Server::fixture: return fixtureServer();
        case Server::fixtureTls12: return fixtureServer(TLS1_2_VERSION);
        case Server::generated: return {pki.server.certificate, pki.server.key, "", 0};
        case Server::withoutServerAuth:
            return {pki.serverWithoutServerAuth.certificate, pki.serverWithoutServerAuth.key, "", 0};
        case Server::revoked: return {pki.revokedServer.certificate, pki.revokedServer.key, "", 0};
    }
    return {};
}

struct VerdictCase {
    const char* label;
    Server server;
    std::string profile;  // with the placeholders expanded by `expand`
    std::optional<TlsFailureKind> failure;
    std::string messagePart;
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.label; }

// Replaces every occurrence of each placeholder. The search restarts from the front after each
// replacement, so no value may contain its own placeholder. For example,
// "{ca-a}{crl-revoking-server}" becomes CA A's <ca> block followed by a <crl-verify> block that
// lists serial 4. {crl-revoking-other} lists serial 99, which none of the certificates in
// GeneratedPki carries.
std::string expand(std::string profile) {
    const auto& pki = GeneratedPki::get();
    const std::pair<std::string, std::string> values[] = {
        {"{ca-a}", block("ca", pki.authorityA.certificatePem())},
        {"{ca-b}", block("ca", pki.authorityB.certificatePem())},
        {"{crl-revoking-server}", block("crl-verify", pki.authorityA.crlPem({4}))},
        {"{crl-revoking-other}", block("crl-verify", pki.authorityA.crlPem({99}))},
        {"{fp-server}", fingerprintOf(pki.server.certificate)},
        {"{fp-other}", fingerprintOf(pki.revokedServer.certificate)},
    };
    for (const auto& [placeholder, value] : values) {
        for (auto at = profile.find(placeholder); at != std::string::npos; at = profile.find(placeholder)) {
            profile.replace(at, placeholder.size(), value);
        }
    }
    return profile;
}

class Verdicts : public TlsTest, public ::testing::WithParamInterface<VerdictCase> {};

// An expected failure must match both in kind and by message substring. An empty messagePart is
// found in any message.
TEST_P(Verdicts, OfTheServer) {
    const auto& c = GetParam();
    const auto failure = connect(expand(c.profile), setupOf(c.server));
    if (!c.failure) {
        EXPECT_FALSE(failure) << failure->message;
        return;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, *c.failure) << failure->message;
    EXPECT_THAT(failure->message, HasSubstr(c.messagePart));
}

// The kind shared by most of the rejections in the table below.
constexpr auto kVerify = TlsFailureKind::certVerifyFail;

// Highlights: an intermediate CA alone is accepted as the trust anchor. Without <ca> a matching
// fingerprint is enough, but with the wrong <ca> the chain is still checked. A client maximum of
// 1.2 still connects to a server that allows 1.3. With an unknown version, or-highest still leaves
// a minimum the TLS 1.2 server cannot meet. suiteb refuses the RSA fixture server with a handshake
// failure and accepts the generated server.
INSTANTIATE_TEST_SUITE_P(
    Table, Verdicts,
    ::testing::Values(
        VerdictCase{"WrongCa", Server::generated, "{ca-b}", kVerify, "certificate chain"},
        VerdictCase{"FixtureChainForGeneratedServer", Server::generated, block("ca", fixture("ca-chain.crt")), kVerify,
                    "certificate chain"},
        VerdictCase{"IntermediateAloneIsAnchor", Server::fixture, block("ca", fixture("intermediate-ca.crt")),
                    std::nullopt, ""},
        VerdictCase{"Revoked", Server::revoked, "{ca-a}{crl-revoking-server}", kVerify, "revoked"},
        VerdictCase{"NotRevoked", Server::generated, "{ca-a}{crl-revoking-other}", std::nullopt, ""},
        VerdictCase{"WithoutServerAuth", Server::withoutServerAuth, "{ca-a}remote-cert-tls server\n", kVerify,
                    "serverAuth"},
        VerdictCase{"WithoutServerAuthUnchecked", Server::withoutServerAuth, "{ca-a}", std::nullopt, ""},
        VerdictCase{"SubjectMatches", Server::generated, "{ca-a}verify-x509-name 'C=DE, O=Quorvi Test, CN=server-1'\n",
                    std::nullopt, ""},
        VerdictCase{"SubjectExplicitKind", Server::generated,
                    "{ca-a}verify-x509-name 'C=DE, O=Quorvi Test, CN=server-1' subject\n", std::nullopt, ""},
        VerdictCase{"SubjectDiffers", Server::generated, "{ca-a}verify-x509-name CN=server-1\n", kVerify, "subject"},
        VerdictCase{"NameMatches", Server::generated, "{ca-a}verify-x509-name server-1 name\n", std::nullopt, ""},
        VerdictCase{"NameDiffers", Server::generated, "{ca-a}verify-x509-name server-10 name\n", kVerify,
                    "common name"},
        VerdictCase{"PrefixMatches", Server::generated, "{ca-a}verify-x509-name server- name-prefix\n", std::nullopt,
                    ""},
        VerdictCase{"PrefixDiffers", Server::generated, "{ca-a}verify-x509-name vpn- name-prefix\n", kVerify,
                    "common name"},
        VerdictCase{"FingerprintWithoutCa", Server::generated, "peer-fingerprint {fp-server}\n", std::nullopt, ""},
        VerdictCase{"FingerprintList", Server::generated, "peer-fingerprint {fp-other};{fp-server}\n", std::nullopt,
                    ""},
        VerdictCase{"FingerprintBlock", Server::generated,
                    "<peer-fingerprint>\n{fp-other}\n{fp-server}\n</peer-fingerprint>\n", std::nullopt, ""},
        VerdictCase{"FingerprintDiffers", Server::generated, "peer-fingerprint {fp-other}\n", kVerify,
                    "peer-fingerprint"},
        VerdictCase{"FingerprintStillNeedsTheChain", Server::generated, "{ca-b}peer-fingerprint {fp-server}\n",
                    kVerify, "certificate chain"},
        VerdictCase{"VersionMinAboveServer", Server::fixtureTls12,
                    block("ca", fixture("ca-chain.crt")) + "tls-version-min 1.3\n", TlsFailureKind::tlsVersionMin, "TLS version"},
        VerdictCase{"OrHighestForUnknownVersion", Server::fixtureTls12,
                    block("ca", fixture("ca-chain.crt")) + "tls-version-min 1.9 or-highest\n",
                    TlsFailureKind::tlsVersionMin, "TLS version"},
        VerdictCase{"VersionMaxBelowServer", Server::fixture,
                    block("ca", fixture("ca-chain.crt")) + "tls-version-max 1.2\n", std::nullopt, ""},
        VerdictCase{"SuiteBRefusesRsaServer", Server::fixture, block("ca", fixture("ca-chain.crt")) +
                    "tls-cert-profile suiteb\n", TlsFailureKind::handshake, ""},
        VerdictCase{"SuiteBAcceptsP256Server", Server::generated, "{ca-a}tls-cert-profile suiteb\n", std::nullopt,
                    ""},
        VerdictCase{"PreferredAcceptsRsa2048", Server::fixture, block("ca", fixture("ca-chain.crt")) +
                    kClientCertificateAndKey + "tls-cert-profile preferred\n", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// --- cipher choice ----------------------------------------------------------------------------

struct CipherCase {
    const char* label;
    std::string line;
    int serverMaxVersion;
    const char* negotiated;  // OpenSSL's name on the server's side
};

void PrintTo(const CipherCase& c, std::ostream* os) { *os << c.label; }

class Ciphers : public TlsTest, public ::testing::WithParamInterface<CipherCase> {};

// The server reports the cipher under OpenSSL's name, so in the first case the OpenVPN-style TLS-
// name in the profile must have been translated.
TEST_P(Ciphers, FollowTheProfile) {
    const auto& c = GetParam();
    const auto failure = connect(kFixtureCa + c.line, fixtureServer(c.serverMaxVersion));
    ASSERT_FALSE(failure) << failure->message;
    EXPECT_STREQ(SSL_get_cipher_name(server_->ssl()), c.negotiated);
}

// The tls-cipher cases cap the server at TLS 1.2 because OpenSSL's cipher list governs only TLS
// 1.2 and below. tls-ciphersuites sets the TLS 1.3 suites, so that case leaves the server's
// maximum open.
INSTANTIATE_TEST_SUITE_P(
    Table, Ciphers,
    ::testing::Values(CipherCase{"OpenVpnName", "tls-cipher TLS-ECDHE-RSA-WITH-AES-128-GCM-SHA256\n", TLS1_2_VERSION,
                                 "ECDHE-RSA-AES128-GCM-SHA256"},
                      CipherCase{"OpenSslName", "tls-cipher ECDHE-RSA-CHACHA20-POLY1305\n", TLS1_2_VERSION,
                                 "ECDHE-RSA-CHACHA20-POLY1305"},
                      CipherCase{"Tls13Suite", "tls-ciphersuites TLS_CHACHA20_POLY1305_SHA256\n", 0,
                                 "TLS_CHACHA20_POLY1305_SHA256"}),
    [](const auto& info) { return std::string(info.param.label); });

// --- bounds -----------------------------------------------------------------------------------

TEST_F(TlsTest, UnreadPlaintextBeyondTheLimitFailsTheSession) {
    // After the handshake the server sends 5 × 256 KiB = 1280 KiB that the client never reads.
    // This is more than the session will hold, and the failure is reported with the handshake kind
    // and a message that mentions the limit.
    auto context = contextFor(kFixtureCa);
    TlsSession client(std::get<std::shared_ptr<TlsContext>>(context));
    TestServer server(fixtureServer());
    pump(client, server);
    ASSERT_TRUE(client.handshakeDone());
    const std::string chunk(256 * 1024, 'y');
    for (int i = 0; i < 5; ++i) server.write(chunk);
    pump(client, server);
    ASSERT_TRUE(client.failure());
    EXPECT_EQ(client.failure()->kind, TlsFailureKind::handshake);
    EXPECT_THAT(client.failure()->message, HasSubstr("limit"));
}

// Every byte is 0x16, the TLS handshake record type, so the input starts like a record but does
// not form a valid one. After the failure, every further call does nothing and yields nothing.
TEST_F(TlsTest, GarbageFromThePeerFailsWithoutCrashing) {
    auto context = contextFor(kFixtureCa);
    TlsSession client(std::get<std::shared_ptr<TlsContext>>(context));
    client.takeCiphertext();
    const std::vector<std::uint8_t> garbage(3000, 0x16);
    client.feedCiphertext(garbage);
    ASSERT_TRUE(client.failure());
    EXPECT_EQ(client.failure()->kind, TlsFailureKind::handshake);
    client.feedCiphertext(garbage);  // nothing more happens
    client.writePlaintext(garbage);
    EXPECT_FALSE(client.readRecord());
    EXPECT_FALSE(client.exportKeyingMaterial(kExporterLabel, 256));
}

TEST_F(TlsTest, CiphertextBeyondTheLimitIsRefused) {
    auto context = contextFor(kFixtureCa);
    TlsSession client(std::get<std::shared_ptr<TlsContext>>(context));
    // One byte past kBufferLimit in a single feed is refused at once, before any handshake.
    client.feedCiphertext(std::vector<std::uint8_t>(TlsSession::kBufferLimit + 1, 0));
    ASSERT_TRUE(client.failure());
    EXPECT_THAT(client.failure()->message, HasSubstr("limit"));
}

}  // namespace
}  // namespace ovpn::tls
