/*
 * Builds a self-signed RSA certificate with OpenSSL and returns it with its private key as PEM
 * text. A fresh 2048-bit key signs a version 3 certificate whose subject and issuer are the first
 * name, valid from an hour before now for the given days, marked as a CA and listing each name as
 * a DNS or IP alternative name. Each OpenSSL object is freed by a unique_ptr, and a failed key,
 * extension, signature or PEM step throws runtime_error naming that step.
 */
#include "TestCertificate.h"

#include <QHostAddress>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <type_traits>

namespace {
// The deleter is the OpenSSL free function carried in the type, so no deleter has to be passed or
// stored.
template <typename T, void (*Free)(T *)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

void Check(bool ok, const char *what) {
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

// The QByteArray copies the memory BIO's bytes, so the result outlives the BIO.
QByteArray ReadBio(BIO *bio) {
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

Owned<EVP_PKEY, EVP_PKEY_free> MakeKey() {
    Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    Check(ctx && EVP_PKEY_keygen_init(ctx.get()) > 0, "key context");
    Check(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) > 0, "key size");
    EVP_PKEY *key = nullptr;
    Check(EVP_PKEY_keygen(ctx.get(), &key) > 0, "key generation");
    return Owned<EVP_PKEY, EVP_PKEY_free>(key);
}

QByteArray SubjectAltNames(const QStringList &names) {
    QStringList entries;
    for (const QString &name : names)
        entries << (QHostAddress(name).isNull() ? "DNS:" : "IP:") + name;
    return entries.join(',').toUtf8();
}
} // namespace

TestCertificate TestCertificate::Generate(const QStringList &names, int days) {
    auto key = MakeKey();
    Owned<X509, X509_free> cert(X509_new());
    Check(cert != nullptr, "certificate");
    // The version field is zero-based, so 2 means X.509 v3, the version that carries extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()),
                     static_cast<long>(std::random_device{}() & 0x7fffffff));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // The end lies days*86400 seconds from now; e.g. 30 days gives 2,592,000 seconds.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * days);
    X509_set_pubkey(cert.get(), key.get());

    X509_NAME *subject = X509_get_subject_name(cert.get());
    // With no names the common name falls back to "test".
    const QByteArray commonName = names.value(0, "test").toUtf8();
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.constData()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), subject);

    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    // The certificate serves as both issuer and subject in the extension context, matching its
    // self-issued names.
    X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
    const QByteArray altNames = SubjectAltNames(names);
    const std::pair<int, const char *> extensions[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_subject_alt_name, altNames.constData()},
    };
    for (const auto &[nid, value] : extensions) {
        Owned<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, &v3, nid, value));
        Check(ext && X509_add_ext(cert.get(), ext.get(), -1) == 1, "extension");
    }
    // Signing comes after every field and extension is set, since a later change would not be
    // covered by the signature.
    Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

    Owned<BIO, BIO_free_all> certBio(BIO_new(BIO_s_mem()));
    Owned<BIO, BIO_free_all> keyBio(BIO_new(BIO_s_mem()));
    Check(PEM_write_bio_X509(certBio.get(), cert.get()) == 1, "certificate PEM");
    // No cipher or passphrase is given, so the key PEM is unencrypted.
    Check(PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM");
    return {ReadBio(certBio.get()), ReadBio(keyBio.get())};
}
