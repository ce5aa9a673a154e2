#include "service/ServiceReply.h"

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

QString FailureStatus(const QByteArray &reply) {
    static const QRegularExpression statusLine(QStringLiteral("^HTTP/\\d+\\.\\d+ +(\\d{3})(?: +(.*))?$"),
                                               QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match =
        statusLine.match(QString::fromLatin1(reply.left(reply.indexOf('\n')).trimmed()));
    if (!match.hasMatch() || match.captured(1).startsWith(u'2'))
        return {};
    // The reason goes into the log: a control character there could start a line of its own.
    static const QRegularExpression printable(QStringLiteral("^[ -~]+$"));
    const QString reason = match.captured(2);
    return printable.match(reason).hasMatch() ? match.captured(1) + u' ' + reason : match.captured(1);
}

QString Text(const QByteArray &body) {
    QString text = QString::fromUtf8(body);
    text.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    text.replace(u'\n', u'\r');
    return text;
}

Parsed Parse(const QByteArray &reply) {
    Parsed parsed;
    QString message;
    int line = 0;
    int column = 0;
    if (!parsed.document.setContent(Text(Body(reply)), &message, &line, &column)) {
        parsed.document = QDomDocument();
        // An error page of the service or a proxy is named by its status, not by its markup.
        const QString status = FailureStatus(reply);
        parsed.error = !status.isEmpty()
                           ? QStringLiteral("the service answered with the HTTP status ") + status
                           : QStringLiteral("the reply is not well-formed XML, line %1, column %2: %3")
                                 .arg(line)
                                 .arg(column)
                                 .arg(message);
    }
    return parsed;
}

} // namespace ServiceReply
