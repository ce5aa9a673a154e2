#pragma once

#include <QSslConfiguration>
#include <QString>

#include <sys/stat.h>

class DebugLog;

// The TLS configuration every upload connection gets: the certificate file holds the certificate
// followed by its unencrypted private key. Decoding the key for every connection took about a
// third of the server's CPU per handshake, on the main loop, so the file is decoded once and again
// only when it is replaced or changed (another inode, size or modification time). A file that
// cannot be read gives a configuration without certificate, whose connections are closed.
class ListenerCertificate {
public:
    // log must outlive this object.
    explicit ListenerCertificate(DebugLog &log);

    QSslConfiguration ConfigurationFrom(const QString &certificateFile);

private:
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified{};

        bool operator==(const FileStamp &other) const;
    };

    // The listener's settings before a certificate is added: no verification of clients.
    static QSslConfiguration WithoutCertificate();

    DebugLog &log;
    QString decodedPath;
    FileStamp decodedStamp;
    QSslConfiguration decoded;
};
