#include "core/DebugLog.h"

#include <QMutexLocker>

void DebugLog::Append(const QString &line) {
    {
        QMutexLocker lock(&mutex);
        text += line;
    }
    emit appended();
}

QString DebugLog::Text() const {
    QMutexLocker lock(&mutex);
    return text;
}

QString DebugLog::TextSince(qsizetype &offset) const {
    QMutexLocker lock(&mutex);
    QString added = text.mid(offset);
    offset = text.size();
    return added;
}

void DebugLog::Clear() {
    QMutexLocker lock(&mutex);
    text.clear();
}
