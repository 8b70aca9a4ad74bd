/*
 * Builds, once per process, a throwaway PKI for the session tests by running openssl and openvpn
 * command lines into one directory. It produces two CAs, server certificates that differ in
 * extended key usage, issuer and revocation, a CRL, plain and encrypted client keys and PKCS#12
 * bundles, and static and tls-crypt-v2 keys. The constructor does the work through make() and
 * keeps any failure message, which made() turns into a test assertion. path() and contents()
 * locate and read any of the files by PkiFile, and fingerprint() gives a certificate's SHA-256
 * digest in colon-separated hex.
 */
#include "ovpn/tests/support/TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <future>
#include <memory>
#include <vector>

#include "ovpn/tests/support/ChildProcess.h"

namespace ovpn::testing {
namespace {

// Maps each file to its name inside the PKI directory. A value outside the enum gets an empty
// name, so path() then gives the directory itself.
const char* fileName(PkiFile file) {
    switch (file) {
        case PkiFile::caCert: return "ca.crt";
        case PkiFile::crl: return "crl.pem";
        case PkiFile::serverKey: return "server.key";
        case PkiFile::serverCert: return "server.crt";
        case PkiFile::serverCertNoServerAuth: return "server-no-server-auth.crt";
        case PkiFile::serverCertRevoked: return "server-revoked.crt";
        case PkiFile::otherCaCert: return "other-ca.crt";
        case PkiFile::serverCertOtherCa: return "server-other-ca.crt";
        case PkiFile::clientCert: return "client.crt";
        case PkiFile::clientKey: return "client.key";
        case PkiFile::clientKeyEncrypted: return "client-encrypted.key";
        case PkiFile::clientPkcs12: return "client.p12";
        case PkiFile::clientPkcs12Encrypted: return "client-encrypted.p12";
        case PkiFile::staticKey: return "static.key";
        case PkiFile::tlsCryptV2ServerKey: return "tls-crypt-v2-server.key";
        case PkiFile::tlsCryptV2ClientKey: return "tls-crypt-v2-client.key";
    }
    return "";
}

// The extensions of each kind of certificate, and the CA database that `openssl ca` needs to
// revoke a certificate and write the CRL.
std::string opensslConfig(const std::filesystem::path& dir) {
    // server_no_eku_ext is server_ext without extendedKeyUsage, which is the only difference
    // between serverCertNoServerAuth and serverCert. Only the database line depends on dir, and
    // index.txt must exist before any openssl ca command runs.
    return "[ req ]\n"
           "distinguished_name = dn\n"
           "prompt = no\n"
           "[ dn ]\n"
           "CN = unused\n"
           "[ ca_ext ]\n"
           "basicConstraints = critical, CA:TRUE\n"
           "keyUsage = critical, keyCertSign, cRLSign\n"
           "subjectKeyIdentifier = hash\n"
           "[ server_ext ]\n"
           "basicConstraints = CA:FALSE\n"
           "keyUsage = digitalSignature, keyEncipherment\n"
           "extendedKeyUsage = serverAuth\n"
           "subjectKeyIdentifier = hash\n"
           "authorityKeyIdentifier = keyid\n"
           "[ server_no_eku_ext ]\n"
           "basicConstraints = CA:FALSE\n"
           "keyUsage = digitalSignature, keyEncipherment\n"
           "subjectKeyIdentifier = hash\n"
           "authorityKeyIdentifier = keyid\n"
           "[ client_ext ]\n"
           "basicConstraints = CA:FALSE\n"
           "keyUsage = digitalSignature\n"
           "extendedKeyUsage = clientAuth\n"
           "subjectKeyIdentifier = hash\n"
           "authorityKeyIdentifier = keyid\n"
           "[ ca ]\n"
           "default_ca = test_ca\n"
           "[ test_ca ]\n"
           "database = " + (dir / "index.txt").string() + "\n"
           "default_md = sha256\n"
           "default_crl_days = 3650\n";
}

}  // namespace

const TestPki& TestPki::shared() {
    // As a function-local static, the PKI is built on the first call, once per process. Concurrent
    // first calls wait for that one construction, and every test then shares the same files.
    static const TestPki pki;
    return pki;
}

TestPki::TestPki() : dir_("pki") {
    // A failure is kept as text rather than thrown, so a failed setup shows up through made() in
    // each test that checks it.
    if (auto done = make(); !done) failure_ = done.message();
}

::testing::AssertionResult TestPki::made() const {
    if (failure_.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the test PKI could not be made: " << failure_;
}

std::filesystem::path TestPki::path(PkiFile file) const { return dir_.path() / fileName(file); }

std::string TestPki::contents(PkiFile file) const { return readFile(path(file)); }

::testing::AssertionResult TestPki::make() const {
    // This is checked first because every later path is built under this directory.
    if (dir_.path().empty()) return ::testing::AssertionFailure() << "no temporary directory";
    const auto at = [&](const char* name) { return (dir_.path() / name).string(); };
    const auto file = [&](PkiFile which) { return path(which).string(); };
    const std::string config = at("openssl.cnf");
    const std::string password = at("password");
    if (auto done = writeFile(config, opensslConfig(dir_.path())); !done) return done;
    // The -passout file: options below read the password from this file.
    if (auto done = writeFile(password, std::string(kKeyPassword) + "\n"); !done) return done;
    if (auto done = writeFile(at("index.txt"), ""); !done) return done;

    const auto key = [](const std::string& out) {
        return std::vector<std::string>{"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                        "-out", out};
    };
    const auto ca = [&](const std::string& keyFile, const std::string& name, const std::string& out) {
        return std::vector<std::string>{"openssl", "req", "-x509", "-new", "-key", keyFile, "-subj", "/CN=" + name,
                                        "-config", config, "-extensions", "ca_ext", "-days", "3650", "-out", out};
    };
    const auto request = [&](const std::string& keyFile, const std::string& name, const std::string& out) {
        return std::vector<std::string>{"openssl", "req", "-new", "-key", keyFile, "-subj", "/CN=" + name,
                                        "-config", config, "-out", out};
    };
    const auto sign = [&](const std::string& csr, const std::string& caCert, const std::string& caKey,
                          const std::string& extensions, const std::string& serial, const std::string& out) {
        return std::vector<std::string>{"openssl", "x509", "-req", "-in", csr, "-CA", caCert, "-CAkey", caKey,
                                        "-set_serial", serial, "-days", "3650", "-extfile", config,
                                        "-extensions", extensions, "-out", out};
    };
    // Adds the CA config, key and certificate that openssl ca needs for the revoke and gencrl
    // steps.
    const auto caCommand = [&](std::vector<std::string> command) {
        command.insert(command.end(), {"-config", config, "-keyfile", at("ca.key"), "-cert", file(PkiFile::caCert)});
        return command;
    };
    const auto pkcs12 = [&](const std::string& passout, const std::string& out) {
        return std::vector<std::string>{"openssl", "pkcs12", "-export", "-inkey", file(PkiFile::clientKey),
                                        "-in", file(PkiFile::clientCert), "-certfile", file(PkiFile::caCert),
                                        "-passout", passout, "-out", out};
    };
    // Key generation is most of the time, and the keys do not depend on each other.
    std::vector<std::future<::testing::AssertionResult>> keys;
    for (const std::string& out : {at("ca.key"), at("other-ca.key"), file(PkiFile::serverKey), file(PkiFile::clientKey)}) {
        // Each command is copied into its task, so the tasks do not refer to the loop's temporary
        // strings.
        keys.push_back(std::async(std::launch::async, [command = key(out)] { return runChecked(command); }));
    }
    // On the first failure the function returns, and the destructors of the remaining futures wait
    // for their key generations to finish, because std::async futures block when destroyed.
    for (auto& made : keys) {
        if (auto done = made.get(); !done) return done;
    }
    // These steps run strictly in order, each needing earlier output. The certificates need the
    // keys, signing needs the requests and CA certificates, the revoke needs the revoked
    // certificate, and the CRL needs the revoke. PKCS#12 needs the client certificate, and the
    // tls-crypt-v2 client key needs the server key. Serials 2 to 5 keep one CA's certificates
    // distinct: revoking serial 4 leaves serverCert (serial 2) valid, although it has the same key
    // and name. serverCertOtherCa reuses serial 2 under a different issuer.
    const std::vector<std::vector<std::string>> commands = {
        ca(at("ca.key"), "Quorvi Test CA", file(PkiFile::caCert)),
        ca(at("other-ca.key"), "Quorvi Other Test CA", file(PkiFile::otherCaCert)),
        request(file(PkiFile::serverKey), "server", at("server.csr")),
        request(file(PkiFile::clientKey), "client", at("client.csr")),
        sign(at("server.csr"), file(PkiFile::caCert), at("ca.key"), "server_ext", "2", file(PkiFile::serverCert)),
        sign(at("server.csr"), file(PkiFile::caCert), at("ca.key"), "server_no_eku_ext", "3",
             file(PkiFile::serverCertNoServerAuth)),
        sign(at("server.csr"), file(PkiFile::caCert), at("ca.key"), "server_ext", "4",
             file(PkiFile::serverCertRevoked)),
        sign(at("server.csr"), file(PkiFile::otherCaCert), at("other-ca.key"), "server_ext", "2",
             file(PkiFile::serverCertOtherCa)),
        sign(at("client.csr"), file(PkiFile::caCert), at("ca.key"), "client_ext", "5", file(PkiFile::clientCert)),
        caCommand({"openssl", "ca", "-revoke", file(PkiFile::serverCertRevoked)}),
        caCommand({"openssl", "ca", "-gencrl", "-out", file(PkiFile::crl)}),
        {"openssl", "pkcs8", "-topk8", "-in", file(PkiFile::clientKey), "-v2", "aes-256-cbc", "-passout",
         "file:" + password, "-out", file(PkiFile::clientKeyEncrypted)},
        pkcs12("pass:", file(PkiFile::clientPkcs12)),
        pkcs12("file:" + password, file(PkiFile::clientPkcs12Encrypted)),
        {"openvpn", "--genkey", "secret", file(PkiFile::staticKey)},
        {"openvpn", "--genkey", "tls-crypt-v2-server", file(PkiFile::tlsCryptV2ServerKey)},
        {"openvpn", "--tls-crypt-v2", file(PkiFile::tlsCryptV2ServerKey), "--genkey", "tls-crypt-v2-client",
         file(PkiFile::tlsCryptV2ClientKey)},
    };
    // Stops at the first failing command, and the files from earlier steps stay in the directory.
    for (const auto& command : commands) {
        if (auto done = runChecked(command); !done) return done;
    }
    return ::testing::AssertionSuccess();
}

std::string TestPki::fingerprint(PkiFile certificate) const {
    // The file is read as PEM, and the first certificate in it is used.
    const std::string pem = contents(certificate);
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                        BIO_free);
    const std::unique_ptr<X509, decltype(&X509_free)> cert(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An unreadable file, contents that are not PEM, or a failed digest all give an empty string.
    if (!cert || X509_digest(cert.get(), EVP_sha256(), digest, &length) != 1) return {};
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        char byte[4];
        // The digest is written as uppercase hex pairs joined by colons, so bytes 0xAB and 0x01
        // give "AB:01". A SHA-256 digest is 32 bytes, so the text is 95 characters long. The
        // 4-byte buffer holds ":XX" and its terminator.
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += byte;
    }
    return text;
}

}  // namespace ovpn::testing
