#pragma once

#include <QDomElement>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// How every reply handler reads a reply of the central service: the root's children in document
// order, recognised by name; a child's value is its text; the sub-values of a child are the texts
// of its child elements, by position. What is missing reads as empty text.
namespace ReplyReader {

QList<QDomElement> Children(const QDomElement &parent);
// Whether the child has that element name, letter case ignored.
bool Is(const QDomElement &child, const QString &name);
QString Value(const QDomElement &child);
QString SubValue(const QDomElement &child, int position);
// Every sub-value of the child, in order.
QStringList SubValues(const QDomElement &child);
// A decimal number that fits the type; empty when the text is no such number.
std::optional<int> Int32(const QString &text);
std::optional<qint64> Int64(const QString &text);
// An SQL date-time text of the service's clock moved by offset seconds as a wall-clock time (no
// time-zone lookup); empty when it is not one.
std::optional<QString> ShiftedDate(const QString &text, int offsetSeconds);

} // namespace ReplyReader
