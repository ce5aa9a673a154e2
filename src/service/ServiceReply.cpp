#include "service/ServiceReply.h"

namespace ServiceReply {

QByteArray Body(const QByteArray &reply) {
    const qsizetype end = reply.indexOf("\r\n\r\n");
    if (end < 0)
        return {};
    return reply.mid(end + 4);
}

QString Text(const QByteArray &body) {
    QString text = QString::fromUtf8(body);
    text.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    text.replace(u'\n', u'\r');
    return text;
}

} // namespace ServiceReply
