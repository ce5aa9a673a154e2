/*
 * Checks and shapes single file-name components. The checks and caps count bytes, not characters,
 * and CapFileName cuts only at grapheme boundaries.
 */
#include "core/FileName.h"

#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

bool IsSafeFileName(const QString &name) {
    // The byte count is taken on the UTF-8 form. For example, 200 two-byte letters give 400 bytes
    // and are refused.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) &&
           name.toUtf8().size() <= kMaxFileNameBytes;
}

QString SafeFileName(const QString &name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("_");
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    safe.replace(QChar(0), QLatin1Char('_'));
    return safe;
}

QString CapFileName(const QString &name, qsizetype maxBytes) {
    if (QFile::encodeName(name).size() <= maxBytes)
        return name;
    // Example: with maxBytes 5, "abcd" followed by e plus a combining accent keeps "abcd", because
    // the last cluster takes 3 bytes and the total would reach 7.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, name);
    qsizetype fits = 0;
    qsizetype bytes = 0;
    // toNextBoundary returns -1 once the text ends, and that ends the loop.
    for (qsizetype end = characters.toNextBoundary(); end > 0; end = characters.toNextBoundary()) {
        bytes += QFile::encodeName(name.mid(fits, end - fits)).size();
        if (bytes > maxBytes)
            break;
        fits = end;
    }
    return name.left(fits);
}

bool ItemExists(const QString &path) {
    const QFileInfo info(path);
    // exists follows links, so a dangling link reports false there and is caught by isSymLink.
    return info.exists() || info.isSymLink();
}
