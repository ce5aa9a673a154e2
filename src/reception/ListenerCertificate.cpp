/*
 * Builds the listener's TLS configuration from one PEM file holding the certificate chain and RSA
 * key, caching the decoded result and decoding again only when the path or the file's stamp
 * changes.
 */
#include "reception/ListenerCertificate.h"

#include "core/DebugLog.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

ListenerCertificate::ListenerCertificate(DebugLog &debugLog) : log(debugLog) {}

bool ListenerCertificate::FileStamp::operator==(const FileStamp &other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

QSslConfiguration ListenerCertificate::ConfigurationFrom(const QString &certificateFile) {
    QFile file(certificateFile);
    struct stat status {};
    if (!file.open(QIODevice::ReadOnly) || ::fstat(file.handle(), &status) != 0) {
        log.Report(QStringLiteral("cannot read ") + certificateFile, 0);
        // Forgetting the path makes the next readable file decode anew, even one with the old
        // stamp.
        decodedPath.clear();
        return WithoutCertificate();
    }
    const FileStamp stamp{status.st_dev, status.st_ino, status.st_size, status.st_mtim};
    // The stamp comes from the open handle, so it matches the bytes read; device and inode catch a
    // file replaced under the same name.
    if (certificateFile != decodedPath || !(stamp == decodedStamp)) {
        const QByteArray pem = file.readAll();
        decoded = WithoutCertificate();
        decoded.setLocalCertificateChain(QSslCertificate::fromData(pem, QSsl::Pem));
        decoded.setPrivateKey(QSslKey(pem, QSsl::Rsa, QSsl::Pem));
        decodedPath = certificateFile;
        decodedStamp = stamp;
    }
    return decoded;
}

QSslConfiguration ListenerCertificate::WithoutCertificate() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}
