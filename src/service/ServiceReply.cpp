#include "service/ServiceReply.h"

#include <QDomElement>
#include <QRegularExpression>

namespace ServiceReply {

QByteArray Body(const QByteArray &reply) {
    for (qsizetype lineStart = 0;;) {
        const qsizetype lineEnd = reply.indexOf('\n', lineStart);
        if (lineEnd < 0)
            return {};
        const qsizetype length = lineEnd - lineStart;
        if (length == 0 || (length == 1 && reply[lineStart] == '\r'))
            return reply.mid(lineEnd + 1);
        lineStart = lineEnd + 1;
    }
}

QString Status(const QByteArray &reply) {
    static const QRegularExpression statusLine(QStringLiteral("^HTTP/\\d+\\.\\d+ +(\\d{3})(?: +(.*))?$"),
                                               QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match =
        statusLine.match(QString::fromLatin1(reply.left(reply.indexOf('\n')).trimmed()));
    if (!match.hasMatch())
        return {};
    // The reason goes into the log: a control character there could start a line of its own.
    static const QRegularExpression printable(QStringLiteral("^[ -~]+$"));
    const QString reason = match.captured(2);
    return printable.match(reason).hasMatch() ? match.captured(1) + u' ' + reason : match.captured(1);
}

QString FailureStatus(const QByteArray &reply) {
    const QString status = Status(reply);
    return status.startsWith(u'2') ? QString() : status;
}

QString Text(const QByteArray &body) {
    QString text = QString::fromUtf8(body);
    text.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    text.replace(u'\n', u'\r');
    return text;
}

Parsed Parse(const QByteArray &reply) {
    Parsed parsed;
    // An error page of the service or of a proxy is named by its status, whatever its markup: a
    // well-formed HTML page is no reply of the service either.
    if (const QString status = FailureStatus(reply); !status.isEmpty()) {
        parsed.error = QStringLiteral("the service answered with the HTTP status ") + status;
        parsed.foreign = true;
        return parsed;
    }
    QString message;
    int line = 0;
    int column = 0;
    if (!parsed.document.setContent(Text(Body(reply)), &message, &line, &column)) {
        parsed.document = QDomDocument();
        parsed.error = QStringLiteral("the reply is not well-formed XML, line %1, column %2: %3")
                           .arg(line)
                           .arg(column)
                           .arg(message);
        return parsed;
    }
    // Every reply of the service carries its status on the root, whatever the root's name.
    const QDomElement root = parsed.document.documentElement();
    if (!root.hasAttribute(QStringLiteral("status"))) {
        const QString status = Status(reply);
        parsed.document = QDomDocument();
        parsed.error =
            QStringLiteral("the reply is not one of the service: HTTP status %1, root element <%2> "
                           "without a status")
                .arg(status.isEmpty() ? QStringLiteral("missing") : status, root.tagName());
        parsed.foreign = true;
    }
    return parsed;
}

} // namespace ServiceReply
