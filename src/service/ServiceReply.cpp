#include "service/ServiceReply.h"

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
        parsed.error = QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(message);
    }
    return parsed;
}

} // namespace ServiceReply
