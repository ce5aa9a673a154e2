/*
 * Logging runs on two paths. Journal writes each line to stderr at once, and Debug keeps a
 * bounded, mutex-guarded deque that readers poll with TextSince. appendedCount counts every line
 * ever appended, so each reader can work out how many lines it has not yet seen.
 */
#include "core/DebugLog.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstdio>

// If DEBUGLEVEL is 3, then levels 1 to 3 log and level 4 does not.
bool DebugLog::Logs(int level) const {
    return DEBUGMODE && level <= DEBUGLEVEL;
}

// One write per line, so that lines from different threads do not mix.
void DebugLog::Journal(const QString &msg, int level) {
    QString line = QString::number(level) + QStringLiteral(": ") + msg;
    // Line ends are replaced by blanks, so one message never splits into several stderr lines.
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

void DebugLog::Debug(const QString &msg, int level) {
    if (Logs(level))
        Append(QString::number(level) + QStringLiteral(": ") + msg + QLatin1Char('\r'));
}

void DebugLog::Report(const QString &msg, int level) {
    Journal(msg, level);
    Debug(msg, level);
}

void DebugLog::Append(const QString &line) {
    {
        QMutexLocker lock(&mutex);
        lines.push_back(line);
        // A dropped line still counts in appendedCount.
        if (qsizetype(lines.size()) > kMaxLines)
            lines.pop_front();
        ++appendedCount;
    }
    // The lock is released before the emit, so a slot connected directly can read the log without
    // blocking.
    emit appended();
}

QString DebugLog::Text() const {
    qint64 seen = 0;
    return TextSince(seen);
}

QString DebugLog::TextSince(qint64 &seen) const {
    QMutexLocker lock(&mutex);
    // This is the number of lines dropped. For example, 5003 appended and 5000 held gives 3.
    const qint64 firstHeld = appendedCount - qint64(lines.size());
    // A reader that has seen more than was appended saw the text before a Clear.
    const qint64 skip = seen > appendedCount ? 0 : std::max<qint64>(0, seen - firstHeld);
    QString text;
    // If seen is 4000 with firstHeld 3, then 3997 lines are skipped and 1003 are returned. If seen
    // is below firstHeld, skip is 0 and the dropped lines are lost to that reader.
    for (auto line = lines.begin() + skip; line != lines.end(); ++line)
        text += *line;
    seen = appendedCount;
    return text;
}

void DebugLog::Clear() {
    QMutexLocker lock(&mutex);
    lines.clear();
    appendedCount = 0;
}
