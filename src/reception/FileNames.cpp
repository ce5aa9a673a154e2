/*
 * Judges and rewrites outside names as single file names: no slash or control character, not
 * empty, "." or "..", and at most kMaxBytes in UTF-8.
 */
#include "reception/FileNames.h"

#include <algorithm>

namespace FileNames {

namespace {
// Leaves room below the file system's 255-byte limit for ".zip" and a "-N" counter.
constexpr qsizetype kMaxBytes = 200;

bool IsForbidden(QChar c) {
    return c == u'/' || c.category() == QChar::Other_Control;
}
} // namespace

bool IsSafeComponent(const QString &name) {
    if (name.isEmpty() || name == u"." || name == u".." || name.toUtf8().size() > kMaxBytes)
        return false;
    return std::none_of(name.begin(), name.end(), IsForbidden);
}

QString ToSafeComponent(const QString &name) {
    QString safe;
    for (const QChar c : name)
        safe += IsForbidden(c) ? QChar(u'_') : c;
    while (safe.toUtf8().size() > kMaxBytes) {
        safe.chop(1);
        // A chop can leave a lone high surrogate; removing it too drops a character outside the
        // BMP whole.
        if (!safe.isEmpty() && safe.back().isHighSurrogate())
            safe.chop(1);
    }
    if (safe.isEmpty() || safe == u"." || safe == u"..")
        return QStringLiteral("_");
    return safe;
}

} // namespace FileNames
