/*
 * Makes, loads and tidies the listener's PEM text. Generate builds a self-signed RSA certificate
 * and its key in memory. Load writes such a file first when asked to and the file is missing, then
 * accepts the file only if it holds a certificate and a large enough RSA key. ForCertificateFile
 * normalises the line endings of that text.
 */
#include "core/Certificate.h"

#include "core/StartupError.h"
#include "core/StartupFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslKey>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace Certificate {

namespace {

// Owned pairs each OpenSSL object with its matching free function as a unique_ptr deleter, so
// every early Fail releases what was already made.
template <typename T, void (*Free)(T *)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

constexpr int keyBits = 2048;
// This is ten years of 365 days each, with leap days not counted.
constexpr long validSeconds = 10L * 365 * 24 * 3600;

[[noreturn]] void Fail(const char *step) {
    throw StartupError(
        QStringLiteral("Cannot generate the listener's certificate (%1)").arg(QLatin1String(step)));
}

QByteArray BioText(BIO *bio) {
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, qsizetype(size));
}

} // namespace

QByteArray Generate() {
    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_RSA_gen(keyBits));
    Owned<X509, X509_free> cert(X509_new());
    if (!key || !cert)
        Fail("key");
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        Fail("serial");
    // Clearing the top bit keeps the 16-byte serial within 16 bytes once DER-encoded, which would
    // otherwise need a leading zero byte.
    serial[0] &= 0x7f;
    Owned<BIGNUM, BN_free> serialNumber(BN_bin2bn(serial, sizeof serial, nullptr));
    X509_NAME *name = X509_get_subject_name(cert.get());
    // The subject name is also set as the issuer, which makes the certificate self-signed. The
    // version value 2 means X.509 v3.
    if (!serialNumber || X509_set_version(cert.get(), 2) != 1 ||
        !BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(cert.get())) ||
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), validSeconds) ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("Quorvanta Server"), -1, -1,
                                   0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1 ||
        X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        Fail("certificate");

    Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    // The key is written in the traditional PEM form with no cipher and no passphrase, so it is
    // stored unencrypted.
    if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1)
        Fail("PEM");
    return BioText(bio.get());
}

QByteArray Load(const QString &pemFile, bool create) {
    if (create && !QFile::exists(pemFile)) {
        StartupFiles::MakeFolder(QFileInfo(pemFile).absolutePath());
        StartupFiles::WriteOwnerOnlyFile(pemFile, Generate());
    }
    QFile file(pemFile);
    if (!file.open(QIODevice::ReadOnly))
        throw StartupError(
            QStringLiteral("Cannot read the certificate file %1: %2").arg(pemFile, file.errorString()));
    QByteArray pem = file.readAll();
    const QSslKey key(pem, QSsl::Rsa);
    // key.length() counts bits. A 1024-bit key is refused here, just like a file that lacks either
    // the certificate or the key.
    if (QSslCertificate::fromData(pem).isEmpty() || key.isNull() || key.length() < keyBits)
        throw StartupError(
            QStringLiteral(
                "The certificate file %1 must hold a certificate followed by an RSA key of at least %2 bits")
                .arg(pemFile)
                .arg(keyBits));
    return pem;
}

QByteArray ForCertificateFile(const QByteArray &pem) {
    QByteArray text = pem;
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    // Lone carriage returns are turned into newlines after the CRLF pairs, so a pair yields one
    // newline. Trailing newlines are then dropped, for example 'A\r\nB\r\n\r\n' becomes 'A\nB'.
    while (text.endsWith('\n'))
        text.chop(1);
    return text;
}

} // namespace Certificate
