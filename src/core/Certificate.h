#pragma once

#include <QByteArray>
#include <QString>

// The upload listener's certificate and RSA key, kept in one PEM file.
namespace Certificate {

// A fresh self-signed certificate followed by its RSA key (2048 bits), in PEM.
QByteArray Generate();
// The PEM text of pemFile. When the file does not exist and create is true, it is generated and
// written once (owner-only). Throws StartupError when the file cannot be read or written, or does
// not hold a certificate followed by an RSA key of at least 2048 bits.
QByteArray Load(const QString &pemFile, bool create);
// The text as "qv.crt" holds it: LF line ends and no line end after the last line.
QByteArray ForCertificateFile(const QByteArray &pem);

} // namespace Certificate
