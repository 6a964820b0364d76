/*
 * Builds a small certificate chain with OpenSSL and writes it as PEM files. makeTestCertificates
 * first makes a self-signed CA, then a server certificate signed with the CA's key, and opens the
 * output files last, so a failure while generating writes none of them. Each certificate is filled
 * in a fixed order: subject and key, issuer, extensions, signature. Extensions read fields set
 * earlier, and the signature covers everything before it. A failed step throws through check, and
 * the owning pointers release the keys and certificates made so far.
 */
#include "tools/navsim/test_certificates.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace fiscora::tools::navsim {
namespace {

struct KeyDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct CertDeleter
{
    void operator()(X509* cert) const { X509_free(cert); }
};

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("making the test certificates failed: ") + what);
}

KeyPtr newKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// Turns OpenSSL's textual extension syntax into an extension and appends it to `cert`. Values such
// as "hash" and "keyid:always" are computed from the certificates in the context, so the public
// key has to be set on `cert` before this is called.
void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "certificate extension");
    // X509_add_ext stores its own copy, at the end of the list for position -1, so the local
    // extension is freed before the result is checked.
    const int added = X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    check(added == 1, "adding an extension");
}

// Returns an unsigned certificate without an issuer; the caller adds issuer and extensions and
// then signs.
CertPtr newCertificate(EVP_PKEY* subjectKey, const char* commonName, int days)
{
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    check(X509_set_version(cert.get(), 2) == 1, "version");
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the serial positive within 16 bytes: a first byte of 0xF3 becomes
    // 0x73, so DER needs no leading zero byte.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr,
          "serial");
    BN_free(number);
    // Starting an hour in the past tolerates a client whose clock runs slightly behind.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "validity");
    // Counted from now, not from notBefore: 90 days give 7,776,000 seconds.
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * days) != nullptr, "validity");
    check(X509_set_pubkey(cert.get(), subjectKey) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(
              name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("navsim"), -1, -1, 0)
              == 1,
          "subject");
    check(X509_NAME_add_entry_by_txt(
              name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0)
              == 1,
          "subject");
    return cert;
}

void writePem(const std::filesystem::path& path, X509* cert)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    check(file != nullptr && PEM_write_X509(file.get(), cert) == 1, "writing a certificate");
}

void writeKey(const std::filesystem::path& path, EVP_PKEY* key)
{
    // Removing an old file first means the key goes into a newly created one instead of a file
    // that keeps its earlier mode or links.
    std::filesystem::remove(path);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    check(file != nullptr, "writing the key");
    // The mode is narrowed while the file is still empty, before the key is written.
    std::filesystem::permissions(path,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // No cipher is given, so the key is stored unencrypted and loads without a passphrase.
    check(PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing the key");
}

} // namespace

TestCertificates makeTestCertificates(const std::filesystem::path& folder, int days)
{
    std::filesystem::create_directories(folder);

    const KeyPtr caKey = newKey();
    const CertPtr ca = newCertificate(caKey.get(), "navsim throw-away test CA", days);
    // Issuer equal to subject makes the CA self-issued; signing with its own key below completes
    // the self-signed root.
    check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
    // With pathlen:0 the CA may sign end certificates but no further CA below it.
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "signing the CA");

    const KeyPtr serverKey = newKey();
    const CertPtr server = newCertificate(serverKey.get(), "127.0.0.1", days);
    check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
    addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    // TLS clients match the address or host name against these entries, so the IP and the DNS form
    // are both needed.
    addExtension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
    // Copies the key identifier out of the CA certificate, which therefore must already carry its
    // own.
    addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "signing the server certificate");

    TestCertificates files{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    writePem(files.caCertificate, ca.get());
    writePem(files.serverCertificate, server.get());
    writeKey(files.serverKey, serverKey.get());
    return files;
}

} // namespace fiscora::tools::navsim
