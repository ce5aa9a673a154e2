#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

#include <deque>

// The debug log: the newest kMaxLines lines. Lines are appended whole and in call order from any
// thread; readers take what was added since they last looked, so the order of the text is the only
// order that counts.
class DebugLog : public QObject {
    Q_OBJECT

public:
    // Enough to follow a few passes at the most detailed level; older lines are dropped.
    static constexpr qsizetype kMaxLines = 5000;

    // Debug mode and its most detailed level, fixed at start-up before any thread runs.
    bool DEBUGMODE = false;
    int DEBUGLEVEL = 0;

    // Whether Debug writes lines of that level; loops test it before they build their lines.
    bool Logs(int level) const;

    // Appends "level: msg" and a CR in debug mode up to DEBUGLEVEL. Any thread.
    void Debug(const QString &msg, int level);
    // Debug, and in any mode also Journal: for what an administrator reads, start-up, shutdown
    // and errors. Any thread.
    void Report(const QString &msg, int level);
    // Writes "level: msg" to stderr, for the terminal or the journal, and not to the debug log.
    // Any thread.
    static void Journal(const QString &msg, int level);

    // Appends one line, which carries its own line end.
    void Append(const QString &line);
    QString Text() const;
    // The lines appended after the first `seen` lines (those still held); seen becomes the number
    // of lines appended so far.
    QString TextSince(qint64 &seen) const;
    void Clear();

signals:
    // Emitted after each append, from the appending thread, outside the lock.
    void appended();

private:
    mutable QMutex mutex;
    std::deque<QString> lines;
    // Lines appended since the last Clear, including those dropped.
    qint64 appendedCount = 0;
};
