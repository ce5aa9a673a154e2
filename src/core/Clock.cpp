#include "core/Clock.h"

namespace Clock {

namespace {

const QString sqlFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

std::function<QDateTime()> &Source() {
    static std::function<QDateTime()> source;
    return source;
}

} // namespace

QDateTime Now() {
    return Source() ? Source()() : QDateTime::currentDateTime();
}

void SetSource(std::function<QDateTime()> source) {
    Source() = std::move(source);
}

QString ToSql(const QDateTime &time) {
    return time.toString(sqlFormat);
}

QDateTime FromSql(const QString &text) {
    return QDateTime::fromString(text, sqlFormat);
}

QString NowSql() {
    return ToSql(Now());
}

} // namespace Clock
