/*
 * Converts between QDateTime and SQL date-time text. ToSql and FromSql use Qt's formatter, while
 * the wall-clock pair checks the shape by hand and keeps times in UTC, so no time zone shifts
 * them.
 */
#include "core/Clock.h"

namespace Clock {

namespace {

const QString sqlFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

} // namespace

QString ToSql(const QDateTime &time) {
    return time.toString(sqlFormat);
}

QDateTime FromSql(const QString &text) {
    return QDateTime::fromString(text, sqlFormat);
}

QDateTime FromSqlWallClock(const QString &text) {
    // "yyyy-MM-dd HH:mm:ss": digits everywhere but at the separators.
    static constexpr char kShape[] = "0000-00-00 00:00:00";
    // The text must have exactly 19 characters, which is kShape without its NUL.
    if (text.size() != qsizetype(sizeof(kShape) - 1))
        return {};
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool digit = text[i].unicode() >= u'0' && text[i].unicode() <= u'9';
        // A '0' in kShape asks for an ASCII digit, and any other character must match exactly, so
        // a 'T' separator is refused.
        if (kShape[i] == '0' ? !digit : text[i] != QLatin1Char(kShape[i]))
            return {};
    }
    const auto number = [&text](qsizetype at, qsizetype length) {
        return QStringView(text).mid(at, length).toInt();
    };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    // The shape check lets numbers such as month 13 or minute 61 through, and QDate or QTime
    // rejects them here.
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

QString ToSqlWallClock(const QDateTime &time) {
    const QDate date = time.date();
    const QTime clock = time.time();
    // Reads the stored date and time fields without any conversion, so a value from
    // FromSqlWallClock gives back its own text.
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", date.year(), date.month(), date.day(),
                             clock.hour(), clock.minute(), clock.second());
}

} // namespace Clock
