#pragma once

#include <QSslConfiguration>
#include <QString>

class DebugLog;

// The TLS configuration every upload connection gets. The certificate file holds the certificate
// followed by its unencrypted private key; start-up writes it before the listener is made, and it
// does not change while the server runs. It is therefore read and decoded once, here: per
// connection that would cost a descriptor, which may be the last one free, and a key decoding on
// the main loop for each handshake. A file that cannot be read gives a configuration without
// certificate, whose connections are closed.
class ListenerCertificate {
public:
    // log must outlive this object.
    ListenerCertificate(DebugLog &log, const QString &certificateFile);

    const QSslConfiguration &Configuration() const { return configuration; }

private:
    QSslConfiguration configuration;
};
