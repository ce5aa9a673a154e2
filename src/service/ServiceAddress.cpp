/*
 * Builds where a command is posted, and derives the URL, the Host header and the TCP port from the
 * host and port text.
 */
#include "service/ServiceAddress.h"

#include "core/Version.h"

ServiceAddress ServiceAddress::ForCommand(const QString &command, bool debugMode, const QString &debugHost,
                                          const QString &debugPort, const QString &serviceHost) {
    // For get_jobs the path is "/" + kServerVersion + "/get_jobs.php"; debug mode changes only the
    // host and port.
    const QString path = QStringLiteral("/") + kServerVersion + "/" + command + ".php";
    if (debugMode)
        return {debugHost, debugPort, path};
    return {serviceHost, kNormalPort, path};
}

QString ServiceAddress::Url() const {
    return "https://" + HostHeader() + path;
}

QString ServiceAddress::HostHeader() const {
    return host + ":" + portText;
}

std::optional<quint16> ServiceAddress::ConnectPort() const {
    qint64 number = 0;
    for (const QChar c : portText) {
        if (c < u'0' || c > u'9')
            break;
        // Reading stops at the first non-digit, so "8443x" gives 8443; passing 65535 returns empty
        // at once, which also keeps the sum from growing further.
        number = number * 10 + (c.unicode() - u'0');
        if (number > 65535)
            return std::nullopt;
    }
    if (number == 0)
        return 443;
    return static_cast<quint16>(number);
}
