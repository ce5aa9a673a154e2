/*
 * Builds the listeners' TLS configuration from Qt's defaults with peer verification off. It then
 * reads the certificate file once and takes both the certificate chain and the RSA private key
 * from the same PEM bytes.
 */
#include "reception/upload/ListenerCertificate.h"

#include "core/DebugLog.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

ListenerCertificate::ListenerCertificate(DebugLog &log, const QString &certificateFile)
    : configuration(QSslConfiguration::defaultConfiguration()) {
    // Senders show no certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    QFile file(certificateFile);
    if (!file.open(QIODevice::ReadOnly)) {
        log.Report(
            QStringLiteral("cannot read ") + certificateFile + QStringLiteral(": ") + file.errorString(), 0);
        // The configuration keeps no certificate, so Start closes every connection.
        return;
    }
    const QByteArray pem = file.readAll();
    configuration.setLocalCertificateChain(QSslCertificate::fromData(pem, QSsl::Pem));
    configuration.setPrivateKey(QSslKey(pem, QSsl::Rsa, QSsl::Pem));
}
