#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

// The local clock and the SQL date-time text ("yyyy-MM-dd HH:mm:ss") that stamps jobs and clients.
namespace Clock {

QDateTime Now();
// Replaces the clock (tests); an empty function restores the system clock.
void SetSource(std::function<QDateTime()> source);

QString ToSql(const QDateTime &time);
// An invalid QDateTime when the text is not SQL date-time text.
QDateTime FromSql(const QString &text);
// Now() as SQL date-time text.
QString NowSql();

// SQL date-time text read and written as a wall-clock time in no time zone (the QDateTime is in
// UTC): no time-zone lookup per call, and adding seconds moves the text by exactly that much.
QDateTime FromSqlWallClock(const QString &text);
QString ToSqlWallClock(const QDateTime &time);

} // namespace Clock
