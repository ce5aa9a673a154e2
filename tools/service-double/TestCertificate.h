#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A fresh self-signed certificate with its RSA key, for test peers. The names become subject
// alternative names: IP addresses as IP entries, everything else as DNS entries.
struct TestCertificate {
    QByteArray certificatePem;
    QByteArray keyPem;

    static TestCertificate Generate(const QStringList &names, int days = 2);
};
