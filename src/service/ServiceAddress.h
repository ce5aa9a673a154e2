#pragma once

#include <QString>

#include <optional>

// Where one command is posted: the host and port as written in the URL, and the script's path.
struct ServiceAddress {
    QString host;
    QString portText;
    QString path;

    // The normal service listens on this port; debug mode names its own.
    static constexpr const char *kNormalPort = "65000";

    // Debug mode takes host and port from the debug settings, normal mode the configured host.
    static ServiceAddress ForCommand(const QString &command, bool debugMode, const QString &debugHost,
                                     const QString &debugPort, const QString &serviceHost);

    QString Url() const;
    // The Host header: host and port exactly as written in the URL, colon included.
    QString HostHeader() const;
    // The TCP port: the leading digits of the port text, 443 when there are none or they read as
    // 0; empty when the number is no TCP port.
    std::optional<quint16> ConnectPort() const;
};
