#pragma once

#include <QDateTime>
#include <QString>

// The SQL date-time text ("yyyy-MM-dd HH:mm:ss") that stamps jobs and clients.
namespace Clock {

QString ToSql(const QDateTime &time);
// An invalid QDateTime when the text is not SQL date-time text.
QDateTime FromSql(const QString &text);

// SQL date-time text read and written as a wall-clock time in no time zone (the QDateTime is in
// UTC): no time-zone lookup per call, and adding seconds moves the text by exactly that much.
QDateTime FromSqlWallClock(const QString &text);
QString ToSqlWallClock(const QDateTime &time);

} // namespace Clock
