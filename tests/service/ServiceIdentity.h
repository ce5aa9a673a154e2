#pragma once

#include "TestCertificate.h"

#include <QSslCertificate>
#include <QSslKey>

// A certificate with its key for a service double.
struct ServiceIdentity {
    QSslCertificate certificate;
    QSslKey key;

    explicit ServiceIdentity(const QStringList &names) {
        const TestCertificate generated = TestCertificate::Generate(names);
        certificate = QSslCertificate(generated.certificatePem);
        key = QSslKey(generated.keyPem, QSsl::Rsa);
    }

    // The loopback service's identity, made once: key generation takes a while.
    static const ServiceIdentity &Loopback() {
        static const ServiceIdentity identity({"localhost", "127.0.0.1"});
        return identity;
    }
};
