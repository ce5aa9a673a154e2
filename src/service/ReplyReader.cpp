/*
 * Small readers shared by the reply handlers: element children and their texts, decimal numbers
 * that must parse whole, and SQL date-times shifted by a number of seconds.
 */
#include "service/ReplyReader.h"

#include "core/Clock.h"
#include "core/Text.h"

namespace ReplyReader {

QList<QDomElement> Children(const QDomElement &parent) {
    QList<QDomElement> children;
    for (QDomElement child = parent.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        children.append(child);
    return children;
}

bool Is(const QDomElement &child, const QString &name) {
    return SameText(child.tagName(), name);
}

QString Value(const QDomElement &child) {
    return child.text();
}

QString SubValue(const QDomElement &child, int position) {
    // A position past the end, or a negative one, gives an empty string through
    // QStringList::value.
    return SubValues(child).value(position);
}

QStringList SubValues(const QDomElement &child) {
    QStringList values;
    for (QDomElement value = child.firstChildElement(); !value.isNull(); value = value.nextSiblingElement())
        values.append(value.text());
    return values;
}

std::optional<int> Int32(const QString &text) {
    bool ok = false;
    // Surrounding spaces are trimmed first; any other character or an overflow makes the
    // conversion fail, so " 42 " gives 42 and "4x" gives empty.
    const int number = text.trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(number) : std::nullopt;
}

std::optional<qint64> Int64(const QString &text) {
    bool ok = false;
    const qint64 number = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

std::optional<QString> ShiftedDate(const QString &text, int offsetSeconds) {
    const QDateTime date = Clock::FromSqlWallClock(text);
    if (!date.isValid())
        return std::nullopt;
    return Clock::ToSqlWallClock(date.addSecs(offsetSeconds));
}

} // namespace ReplyReader
